/*
 * Brings up the common tools, the three tool boxes and the pointer-end bindings at program start,
 * and writes them back at exit. toolbox_init_all fetches the cursors and then runs model_start,
 * which reads from the settings archive and the box folders and falls back to built-in tables
 * where a box or common tool has nothing usable stored. Box 1 must be complete before boxes 2 and
 * 3 are built, because their default link cells share its tools. Two flags guard the end: saving
 * needs a start that succeeded, while tool_model_exit also clears up after one that failed
 * halfway. toolbox_ids_save has to run before tool_model_exit.
 */
#include "tools/toolmodel.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/vfs.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooldefaults.h"
#include "tools/toolfiles.h"
#include "tools/toolkeys.h"
#include "tools/toolrecord.h"
#include "tools/toolschema.h"
#include "tools/tooltypes.h"

ToolModelHooks tool_model_hooks;
ToolRecord* tool_common[10];
ToolCursors tool_cursors;

// Indexed by behaviour kind: kind 3, for example, takes cursor 316. A 0 makes toolbox_init_all
// store a null handle for that kind.
const u16 tool_kind_cursor_numbers[TOOL_KIND_COUNT] = {
    0,   0,   0,   316, 317, 0,   318, 0,   0,   320, // 0..9
    320, 320, 301, 302, 303, 618, 400, 401, 402, 403, // 10..19
    400, 320, 401, 401, 402, 312, 312, 313, 314, 315, // 20..29
    312, 315, 0,   0,   0,   0,   0,   0,   0,   0,   // 30..39
    0,   0,   301, 0,   400, 301, 0,   400, 405, 406, // 40..49
    400, 404, 400, 400, 405, 406, 400, 404, 400, 400, // 50..59
    400, 400, 400, 0,   0,   404, 0,   0,   400, 400, // 60..69
    0,   400, 0,   0,   0,   0,   0,   0,             // 70..77
};

HCURSOR tool_kind_cursor(u32 kind) { return kind < TOOL_KIND_COUNT ? tool_cursors.by_kind[kind] : nullptr; }

namespace {

bool model_started;
bool model_initialised;

// Records of 262128 bytes or more are not read.
constexpr u32 RECORD_LIMIT = 262128;

VfsContainer* archive() { return tool_model_hooks.archive ? tool_model_hooks.archive() : nullptr; }

// A whole record with two zero bytes after it; null when it is missing, too
// big or unreadable (missing tells which).
char* record_read(const char* name, u32* size, bool* missing)
{
    *missing = false;
    // Having no archive counts as a missing record, so the caller goes on as if nothing had been
    // stored yet.
    VfsContainer* c = archive();
    if (!c) {
        *missing = true;
        return nullptr;
    }
    Fcb* f = nullptr;
    if (vfs_file_open(c, &f, OPEN_EXISTING, 0, name) != 0) {
        *missing = true;
        return nullptr;
    }
    char* buffer = nullptr;
    u32 got = 0;
    // A record at or over the limit skips the read and leaves buffer null while missing stays
    // false, which tells the caller that something is stored but cannot be used.
    if (f->size < RECORD_LIMIT) {
        buffer = (char*)mem_alloc(f->size + 2);
        // A short read is a failure too, since half a record could still parse as a smaller set.
        if (buffer && (vfs_file_read_some(f, buffer, (i32)f->size, &got) != 0 || got != f->size)) {
            mem_free(buffer);
            buffer = nullptr;
        }
    }
    vfs_file_close(&f);
    if (!buffer) return nullptr;
    // got equals the file size here, so both zero bytes land in the two extra bytes allocated
    // above. They are not counted in the size handed out.
    buffer[got] = buffer[got + 1] = 0;
    *size = got;
    return buffer;
}

ErrorCode record_write(const char* name, const void* data, u32 size)
{
    VfsContainer* c = archive();
    if (!c) return ERROR_INVALID_HANDLE;
    Fcb* f = nullptr;
    // CREATE_ALWAYS replaces an earlier record of the same name, so a shorter text leaves no tail
    // of the old one.
    ErrorCode r = vfs_file_open(c, &f, CREATE_ALWAYS, 1, name);
    if (r) return r;
    r = vfs_file_write(f, data, (i32)size);
    // The file is closed even when the write failed; the write's error is then the one reported,
    // otherwise the close's.
    const ErrorCode e = vfs_file_close(&f);
    return r ? r : e;
}

// Appends a set's text and its zero byte; false when it does not fit.
bool text_append(char* buffer, u32 capacity, u32* pos, PropertySet* set)
{
    // A null set is stored as a lone zero byte, the empty text. common_tool_save uses this for a
    // tool without reserved settings.
    if (!set) {
        if (*pos >= capacity) return false;
        buffer[(*pos)++] = 0;
        return true;
    }
    return propset_write_text(buffer, capacity, false, pos, set) == 0;
}

struct CommonDefault {
    u32 type;
    u8 key;
};
// The position is the index in tool_common_slots and tool_common, so the order must stay as it is.
// The key is used only when a tool is built from defaults; a loaded tool takes its key from its
// record.
const CommonDefault common_defaults[TOOL_COMMON_COUNT] = {
    {TOOL_MARQUEE, 'M'}, {TOOL_LASSO, 'L'}, {TOOL_WAND, 'W'}, {TOOL_NEWSHAPE, 0}, {TOOL_NEWTEXT, 0},
    {TOOL_MOVE, 0},      {TOOL_ZOOM, 0},    {TOOL_ROTATE, 0}, {TOOL_HAND, 0},     {TOOL_SYRINGE, 0},
};

} // namespace

// ---- Common tools -------------------------------------------------------------

ToolRecord* common_tool_load(u32 index, u32 type)
{
    // The type is checked before it indexes tool_type_table; the common tools are types 1 up to
    // TOOL_SYRINGE.
    if (type == 0 || type > TOOL_SYRINGE) return nullptr;
    char name[64];
    snprintf(name, sizeof name, "/cmntools/%s", tool_type_table[type].name);
    u32 size = 0;
    bool missing = false;
    char* text = record_read(name, &size, &missing);
    if (!text) return nullptr;
    PropertySet *common = nullptr, *params = nullptr, *reserved = nullptr;
    ToolRecord* tool = nullptr;
    u32 pos = 0;
    // The record holds two texts back to back, the common keys and then the parameters. The first
    // read leaves pos behind its text and the second goes on from there, so a record that ends
    // after the first text is refused.
    bool ok = propset_read_text(&common, text, size, nullptr, &pos, nullptr) == 0 && pos < size &&
              propset_read_text(&params, text, size, nullptr, &pos, nullptr) == 0;
    mem_free(text);
    if (ok) {
        // Reserved settings sit in a second record beside the first. If it is missing, the tool
        // simply has none.
        snprintf(name, sizeof name, "/cmntools/%s.sav", tool_type_table[type].name);
        char* sav = record_read(name, &size, &missing);
        if (sav) {
            pos = 0;
            ok = propset_read_text(&reserved, sav, size, nullptr, &pos, nullptr) == 0;
            mem_free(sav);
        } else
            ok = missing; // too big or unreadable: the whole load fails
    }
    ToolCommonKeys k = {};
    u32 read_type = 0;
    if (ok) {
        propset_to_struct(common, tool_common_schema, &k);
        k.tidstr[15] = 0;
        // The type comes from the name inside the record, not from the type asked for.
        // common_tools_init compares the two and drops a record that disagrees.
        read_type = tool_type_by_name(k.tidstr);
        ok = read_type >= 1 && read_type <= TOOL_SYRINGE;
    }
    if (ok) {
        tool = tool_record_new(0, index);
        ok = tool && tool_params_create(tool, read_type, 0, false) == 0;
        if (ok && reserved) {
            // The block is not cleared here; the copy further down fills it before anything reads
            // it.
            tool->reserved = (ToolParams*)mem_alloc(sizeof(ToolParams));
            ok = tool->reserved != nullptr;
        }
    }
    // Up to this point the sets belong to this function and not to the tool, so they are freed one
    // by one. A reserved block already allocated goes with the tool record.
    if (!ok) {
        tool_record_free(tool);
        propset_free(&common);
        propset_free(&params);
        propset_free(&reserved);
        return nullptr;
    }
    // From here the tool owns the three sets, and tool_params_free releases them.
    tool->common_set = common;
    tool->param_set = params;
    tool->reserved_set = reserved;
    tool->vkc = k.vkc;
    tool->stabilizer_level = (i32)k.tabflt;
    tool->stabilizer_mode = k.tfmode;
    tool->curve_interp = k.bzintf;
    tool_params_from_set(params, read_type, tool);
    if (tool->reserved) {
        // The reserved block begins as a copy of the tool's own settings, and the reserved set is
        // then applied over it. Its tags are not decoded here, because tool_params_set decodes
        // them in the tool when the settings are recalled.
        memcpy(tool->reserved, static_cast<ToolParams*>(tool), sizeof(ToolParams));
        tool_params_from_set(reserved, read_type, tool->reserved);
    }
    tool->loaded = 1;
    // Decoding comes last, as it derives the working values from the tags that were just read.
    tool_params_decode(tool);
    return tool;
}

void common_tools_init()
{
    for (u32 i = 0; i < TOOL_COMMON_COUNT; i++) {
        const CommonDefault& d = common_defaults[i];
        ToolRecord* tool = common_tool_load(i, d.type);
        // A failed load and a record of the wrong type end the same way: the result is dropped and
        // a default tool is built.
        if (!tool || tool->tool_type != d.type) {
            tool_record_free(tool);
            tool = tool_record_new(0, i);
            if (tool && tool_params_create(tool, d.type, 0, false) != 0) {
                tool_record_free(tool);
                tool = nullptr;
            }
            if (tool) {
                tool->loaded = 1;
                // Marking the default as modified makes the next save write a record for it.
                tool->modified = 1;
                tool->vkc = d.key;
            }
        }
        ToolSlot& s = tool_common_slots[i];
        memset(&s, 0, sizeof s);
        s.box = 0;
        s.slot_id = i;
        // The tool may be null if even the default could not be built. Code that goes through the
        // slots must allow for that, as common_tool_save does.
        s.tool = tool;
    }
}

void common_tool_save(ToolSlot* slot)
{
    ToolRecord* tool = slot->tool;
    if (!tool || !tool->modified || !tool->tool_type) return;
    // The tags must be current before the parameters are turned into a set, because loading
    // derives the modes from them.
    tool_params_encode(tool);
    ToolCommonKeys k;
    tool_common_keys_get(tool, &k);
    if (propset_from_struct(&tool->common_set, tool_common_schema, &k)) return;
    if (tool_params_to_set(&tool->param_set, tool->tool_type, tool)) return;
    if (tool->reserved && tool_params_to_set(&tool->reserved_set, tool->tool_type, tool->reserved)) return;
    char* buffer = (char*)mem_alloc(RECORD_LIMIT);
    if (!buffer) return;
    char name[64];
    u32 pos = 0;
    // Both texts go into one record, each with its zero byte, in the order common_tool_load
    // expects.
    bool ok = text_append(buffer, RECORD_LIMIT, &pos, tool->common_set) &&
              text_append(buffer, RECORD_LIMIT, &pos, tool->param_set);
    snprintf(name, sizeof name, "/cmntools/%s", tool->type_name);
    ok = ok && record_write(name, buffer, pos) == 0;
    if (ok) {
        pos = 0;
        // The buffer is used again from its start. Without reserved settings the .sav record
        // becomes an empty text, which also replaces reserved settings from an earlier save.
        ok = text_append(buffer, RECORD_LIMIT, &pos, tool->reserved ? tool->reserved_set : nullptr);
        snprintf(name, sizeof name, "/cmntools/%s.sav", tool->type_name);
        ok = ok && record_write(name, buffer, pos) == 0;
    }
    mem_free(buffer);
    // The flag is cleared only when both records were written, so a tool whose save failed is
    // tried again at the next one.
    if (ok) tool->modified = 0;
}

void common_tools_save()
{
    VfsContainer* c = archive();
    if (!c) return;
    const ErrorCode r = vfs_mkdir(c, "/cmntools");
    // A folder that already exists is the usual case after the first save; on another error no
    // tool is saved.
    if (r && r != ERROR_ALREADY_EXISTS && r != ERROR_FILE_EXISTS) return;
    for (ToolSlot& s : tool_common_slots) common_tool_save(&s);
}

void common_tools_free()
{
    for (ToolSlot& s : tool_common_slots) {
        tool_record_free(s.tool);
        memset(&s, 0, sizeof s);
    }
    // These pointers name the records just freed, so they must be cleared along with the slots.
    memset(tool_common, 0, sizeof tool_common);
}

// ---- Default tool boxes -----------------------------------------------------

namespace {

// One default tool and its place in a group. A preset of 0 means the plain type, and an entry that
// leaves out link gets false.
struct DefaultCell {
    u8 cell;
    u8 type;
    u8 key;
    u32 preset;
    bool link; // to the box-1 tool of that type and preset
};
struct DefaultGroup {
    const wchar_t* key;
    const wchar_t* english;
    const DefaultCell* cells;
    u32 count;
};

// The entries contain commas, so the macro has to take them as variable arguments.
#define CELLS(name, ...) const DefaultCell name[] = {__VA_ARGS__}
#define LINK true

// Cell numbers may skip: this group has no entry for cell 8, which stays empty.
CELLS(n_basic, {0, TOOL_PENCIL, 'N', 0}, {1, TOOL_AIRBRUSH, 'B', 0}, {2, TOOL_BRUSH, 'V', 0}, {3, TOOL_WATER, 'C', 0},
      {4, TOOL_MARKER, 0, 0}, {5, TOOL_ERASER, 'E', 0}, {6, TOOL_SELPEN, 'A', 0}, {7, TOOL_SELERS, 'S', 0},
      {9, TOOL_BUCKET, 0, 0}, {10, TOOL_GRADATION, 0, 0}, {11, TOOL_BLUR, 0, 0}, {12, TOOL_EFFPEN, 0, 0},
      {13, TOOL_SCATTER, 0, 0}, {14, TOOL_SMUDGE, 0, 0});
CELLS(n_binary, {0, TOOL_BINPEN, 'N', 0}, {3, TOOL_DOTPEN, 'C', 0}, {5, TOOL_BINERS, 'E', 0},
      {6, TOOL_BSELPEN, 'A', 0}, {7, TOOL_BSELERS, 'S', 0}, {9, TOOL_BUCKET, 0, 0});
CELLS(n_ver1, {0, TOOL_PENCIL, 'N', 0x20586}, {1, TOOL_AIRBRUSH, 'B', 0x20587}, {2, TOOL_BRUSH, 'V', 0x20588},
      {3, TOOL_WATER, 'C', 0x20589}, {4, TOOL_MARKER, 0, 0x2058A}, {5, TOOL_ERASER, 'E', 0x2058B},
      {6, TOOL_SELPEN, 'A', 0x2058D}, {7, TOOL_SELERS, 'S', 0x2058E}, {8, TOOL_BUCKET, 0, 0},
      {9, TOOL_DOTPEN, 0, 0x2058C}, {16, TOOL_BRUSH, 0, 0x2058F}, {17, TOOL_BRUSH, 0, 0x20590},
      {18, TOOL_BRUSH, 0, 0x20591}, {19, TOOL_WATER, 0, 0x20592});
CELLS(n_artistic, {0, TOOL_PENCIL, 0, 0x20580}, {4, TOOL_WATER, 0, 0x20581}, {5, TOOL_BRUSH, 0, 0x20582},
      {6, TOOL_BRUSH, 0, 0x20583}, {7, TOOL_BRUSH, 0, 0x20584});
// The link cells 6 and 7 show the pen and eraser that n_basic creates in box 1 with preset 0, so a
// change to that tool is seen in both boxes.
CELLS(i_basic, {0, TOOL_INKPEN, 'N', 0}, {1, TOOL_INKERS, 'E', 0}, {2, TOOL_INKCHG, 0, 0}, {3, TOOL_SHAPECOL, 0, 0},
      {4, TOOL_PATHEDIT, 'I', 0}, {5, TOOL_INKPRS, 'P', 0}, {6, TOOL_SELPEN, 0, 0, LINK},
      {7, TOOL_SELERS, 0, 0, LINK}, {8, TOOL_INKCURV, 0, 0}, {9, TOOL_INKLINE, 0, 0});
CELLS(i_binary, {0, TOOL_BINKPEN, 'N', 0}, {1, TOOL_BINKERS, 'E', 0}, {2, TOOL_BINKCHG, 0, 0},
      {3, TOOL_SHAPECOL, 0, 0}, {4, TOOL_PATHEDIT, 'I', 0}, {5, TOOL_INKPRS, 'P', 0},
      {6, TOOL_BSELPEN, 0, 0, LINK}, {7, TOOL_BSELERS, 0, 0, LINK}, {8, TOOL_BINKCURV, 0, 0},
      {9, TOOL_BINKLINE, 0, 0});
// A link must name the same preset as its target: TOOL_SELPEN with 0x2058D here finds cell 6 of
// n_ver1. Changing the number in only one table leaves this cell empty.
CELLS(i_ver1, {0, TOOL_INKPEN, 'N', 0x20593}, {1, TOOL_INKERS, 'E', 0}, {2, TOOL_INKCHG, 0, 0x20596},
      {3, TOOL_SHAPECOL, 0, 0}, {4, TOOL_PATHEDIT, 'I', 0}, {5, TOOL_INKPRS, 'P', 0},
      {6, TOOL_SELPEN, 0, 0x2058D, LINK}, {7, TOOL_SELERS, 0, 0x2058E, LINK}, {8, TOOL_INKCURV, 0, 0x20594},
      {9, TOOL_INKLINE, 0, 0x20595});
CELLS(s_basic, {2, TOOL_SHAPECHG, 0, 0}, {3, TOOL_SHAPECOL, 0, 0}, {4, TOOL_PATHEDIT, 'I', 0},
      {5, TOOL_PATHBEVL, 0, 0}, {6, TOOL_SELPEN, 0, 0, LINK}, {7, TOOL_SELERS, 0, 0, LINK},
      {8, TOOL_PATHPLOT, 0, 0}, {9, TOOL_PATHLINE, 0, 0});

// The key must be a string literal, as it is joined to the prefix: "Basic" becomes
// L"ToolGrp_Basic".
#define GROUP(key, english, cells) {L"ToolGrp_" key, english, cells, NEV_COUNTOF(cells)}
const DefaultGroup box1_groups[] = {
    GROUP("Basic", L"Basic", n_basic),
    GROUP("Binary", L"Binary", n_binary),
    GROUP("Ver1", L"Ver.1", n_ver1),
    GROUP("Artistic", L"Artistic", n_artistic),
};
const DefaultGroup box2_groups[] = {
    GROUP("Basic", L"Basic", i_basic),
    GROUP("Binary", L"Binary", i_binary),
    GROUP("Ver1", L"Ver.1", i_ver1),
};
const DefaultGroup box3_groups[] = {GROUP("Basic", L"Basic", s_basic)};

struct DefaultBox {
    const DefaultGroup* groups;
    u32 count;
};
// Indexed by box number; entry 0 is empty because the boxes count from 1.
const DefaultBox default_boxes[4] = {
    {nullptr, 0},
    {box1_groups, NEV_COUNTOF(box1_groups)},
    {box2_groups, NEV_COUNTOF(box2_groups)},
    {box3_groups, NEV_COUNTOF(box3_groups)},
};

// The first data slot of box 1, not imported, whose tool has the type and
// preset: the target of the other boxes' links.
ToolSlot* box1_target(u32 type, u32 preset)
{
    for (ToolSlot* s = toolboxes[1].slots.first; s; s = s->next)
        if (!s->link && !s->imported && s->tool && s->tool->tool_type == type && s->tool->preset_id == preset)
            return s;
    return nullptr;
}

ToolSlot* default_cell_slot(ToolBox* box, const DefaultCell& c)
{
    // A link slot shares the target's record and creates none of its own. Null means that the
    // target was not found or the slot could not be made.
    if (c.link) {
        ToolSlot* target = box1_target(c.type, c.preset);
        return target ? slot_new_for_tool(box, target->tool, true) : nullptr;
    }
    ToolRecord* tool = tool_record_new(box->index, 0);
    if (!tool) return nullptr;
    if (tool_params_create(tool, c.type, c.preset, false) != 0) {
        tool_record_free(tool);
        return nullptr;
    }
    ToolSlot* s = slot_new_for_tool(box, tool, false);
    if (!s) {
        tool_record_free(tool);
        return nullptr;
    }
    // The record was created with slot id 0, since the real id is known only once the slot exists.
    tool->slot_id = s->slot_id;
    // The tool exists only in memory so far: loaded says there is nothing to read, and modified
    // makes the save write it.
    tool->loaded = tool->modified = 1;
    tool->vkc = c.key;
    tool_params_decode(tool);
    return s;
}

} // namespace

int toolbox_build_default(ToolBox* box)
{
    box->set_dirty = 1;
    const DefaultBox& d = default_boxes[box->index];
    // The default group stays last in the order.
    if (box->group_count > 0 && box->order[box->group_count - 1] == box->default_group) box->group_count--;
    for (u32 gi = 0; gi < d.count; gi++) {
        // One place is kept free for the default group, which is put back after the loop.
        if (box->group_count >= TOOLBOX_MAX_GROUPS - 1) return -1;
        const DefaultGroup& dg = d.groups[gi];
        ToolGroup* g = group_new(box, (u32)box->group_count + 1);
        if (!g) return -1;
        g->dirty = 1;
        // A missing hook, a null text and an empty text all fall back to the English name; at most
        // 15 characters are taken.
        const wchar_t* text = tool_key_text ? tool_key_text(dg.key) : nullptr;
        wcsncpy(g->name, text && *text ? text : dg.english, 15);
        list_append(&box->groups, g);
        box->order[box->group_count++] = g;
        for (u32 ci = 0; ci < dg.count; ci++) {
            const DefaultCell& c = dg.cells[ci];
            ToolSlot* s = default_cell_slot(box, c);
            if (!s) {
                if (c.link) continue; // no target: the cell stays empty
                return -1;
            }
            s->placed = 1;
            g->cells[c.cell] = s;
            // The cell's use of the slot is counted, for links as well as for the box's own tools.
            slot_ref(s);
        }
        group_trim(g, TOOLGROUP_CELLS);
        // The tools were made in memory, so the group is marked as having its data.
        g->data_loaded = 1;
    }
    box->order[box->group_count++] = box->default_group;
    box->default_group->placed = 1;
    toolbox_update_shown(box);
    return 0;
}

void toolbox_finalise(ToolBox* box)
{
    for (i32 i = 0; i < box->group_count; i++) {
        ToolGroup* g = box->order[i];
        // The count is rounded up to a full eight and eight more cells are added, up to the cap.
        // With 17 cells, (17 + 7) & ~7 is 24 and the result 32; an empty group gets 8.
        const i32 count = ((g->cell_count + 7) & ~7) + 8;
        g->cell_count = count < TOOLGROUP_CELLS ? count : TOOLGROUP_CELLS;
    }
    ToolGroup* current = nullptr;
    // The remembered group is kept only if it still exists and lies among the shown groups.
    // Otherwise the first group in the order becomes current, or none if the box has no groups.
    if (toolbox_group_index(box, box->curgid, &current) < 0 ||
        toolbox_group_index(box, box->curgid, nullptr) >= box->shown_count)
        current = box->group_count ? box->order[0] : nullptr;
    box->current_group = current;
    if (current) box->curgid = current->id;
}

// ---- Bindings ---------------------------------------------------------------

namespace {

const RecordSchema binding_schema[] = {
    {SCHEMA_I32, 4, (u32)offsetof(ToolBinding, current), "curbid"},
    {SCHEMA_I32, 4, (u32)offsetof(ToolBinding, previous), "prvbid"},
    {SCHEMA_END, 0, 0, nullptr},
};

} // namespace

void tool_bindings_read()
{
    for (u32 e = 0; e < 3; e++) {
        char name[32];
        snprintf(name, sizeof name, "/toolbids.%u", e);
        u32 size = 0;
        bool missing = false;
        char* text = record_read(name, &size, &missing);
        // A record that is missing or cannot be read leaves this end's binding as it was, and the
        // other ends are still read.
        if (!text) continue;
        PropertySet* set = nullptr;
        u32 pos = 0;
        if (propset_read_text(&set, text, size, nullptr, &pos, nullptr) == 0) {
            propset_to_struct(set, binding_schema, &tool_selection.bindings[e]);
            propset_free(&set);
        }
        mem_free(text);
    }
}

void tool_bindings_write()
{
    char buffer[512];
    for (u32 e = 0; e < 3; e++) {
        PropertySet* set = nullptr;
        if (propset_from_struct(&set, binding_schema, &tool_selection.bindings[e])) continue;
        u32 pos = 0;
        char name[32];
        snprintf(name, sizeof name, "/toolbids.%u", e);
        // The closing zero byte is left out of the record, so a pos of 20 writes 19 bytes;
        // record_read puts zero bytes back after the text.
        if (propset_write_text(buffer, sizeof buffer, false, &pos, set) == 0) record_write(name, buffer, pos ? pos - 1 : 0);
        propset_free(&set);
    }
}

// ---- Start and exit ----------------------------------------------------------

namespace {

// Without the hook a folder counts as new, so the defaults are built.
bool folder_new(u32 box) { return !tool_model_hooks.folder_new || tool_model_hooks.folder_new(box); }

void folder_ready(u32 box)
{
    if (tool_model_hooks.folder_ready) tool_model_hooks.folder_ready(box);
}

// A box's files read and its groups' cells placed; the slots no group holds
// are collected later.
int box_read(ToolBox* box)
{
    if (tool_files_load(box) != 0) return -1;
    return toolbox_place_groups(box);
}

int model_start()
{
    common_tools_init();
    for (u32 b = 1; b <= 3; b++)
        if (toolbox_init(&toolboxes[b], b) != 0) return -1;
    // When the whole tool folder is new, an import chosen by the user runs first and the defaults
    // are then added to all three boxes. The loop builds box 1 first, so the links of boxes 2 and
    // 3 find their targets.
    if (folder_new(0)) {
        if (tool_model_hooks.import_run && tool_model_hooks.import_choice)
            tool_model_hooks.import_run(tool_model_hooks.import_choice);
        for (u32 b = 1; b <= 3; b++)
            if (toolbox_build_default(&toolboxes[b]) != 0) return -1;
        folder_ready(0);
        for (u32 b = 1; b <= 3; b++) folder_ready(b);
        for (u32 b = 1; b <= 3; b++) tool_files_save(&toolboxes[b]);
    } else {
        // Remembers which boxes came from files, since only those need their unplaced slots
        // collected below.
        bool read[4] = {};
        for (u32 b = 1; b <= 3; b++) {
            ToolBox* box = &toolboxes[b];
            if (folder_new(b)) {
                // Links of the other boxes find their targets among box 1's
                // tools by type and preset, so those must be read first.
                if (b > 1) toolbox_load_all_data(&toolboxes[1]);
                if (toolbox_build_default(box) != 0) return -1;
                folder_ready(b);
                tool_files_save(box);
            } else {
                if (box_read(box) != 0) return -1;
                read[b] = true;
            }
        }
        // Only once every box placed its links: a tool whose own cell was
        // deleted while links of other boxes show it counts those links and
        // stays out of its box's default group.
        for (u32 b = 1; b <= 3; b++)
            if (read[b] && custom_tool_slots_collect(&toolboxes[b]) != 0) return -1;
    }
    for (u32 b = 1; b <= 3; b++) toolbox_finalise(&toolboxes[b]);
    // An entry is null where neither a record nor a default could be made.
    for (u32 i = 0; i < TOOL_COMMON_COUNT; i++) tool_common[i] = tool_common_slots[i].tool;
    tool_bindings_read();
    // Needs the current group that toolbox_finalise has just set. Only this group of the current
    // box is loaded here.
    if (ToolGroup* g = toolbox_current()->current_group) group_load_data(g);
    return 0;
}

} // namespace

int toolbox_init_all()
{
    for (u32 k = 0; k < TOOL_KIND_COUNT; k++) {
        const u16 n = tool_kind_cursor_numbers[k];
        tool_cursors.by_kind[k] = n && tool_model_hooks.cursor ? tool_model_hooks.cursor(n) : nullptr;
    }
    // Set before the work begins, so that tool_model_exit also frees what a failed start left
    // behind. model_initialised follows only on success, which keeps a half-built model from being
    // saved over the stored one.
    model_started = true;
    tool_selection_reset();
    if (model_start() != 0) return -1;
    model_initialised = true;
    // No tool column applies the bound tool yet: the start does it.
    toolbox_apply_current(true);
    return 0;
}

void toolbox_ids_save()
{
    if (!model_started || !model_initialised) return;
    tool_bindings_write();
    common_tools_save();
    for (u32 b = 1; b <= 3; b++) tool_files_save(&toolboxes[b]);
}

void tool_model_exit()
{
    if (!model_started) return;
    // With the flags down, a second exit does nothing and neither does a late toolbox_ids_save.
    model_started = model_initialised = false;
    // The selection points into records and slots about to be freed, so it is cleared first.
    tool_selection.slot = nullptr;
    tool_selection.tool = nullptr;
    common_tools_free();
    for (u32 b = 1; b <= 3; b++) toolbox_free(&toolboxes[b]);
    memset(&tool_cursors, 0, sizeof tool_cursors);
}

bool toolbox_started() { return model_started; }
