// History records: the history of a canvas (CanvasHistory), its steps
// (HistorySession) and the typed records of a step (HistoryAction), the three
// constant name tables that type them, and the hashes and lists that tie steps
// together. A HistorySession is one undoable step, not a session-thread
// Session.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/hash.h"
#include "foundation/list.h"
#include "foundation/list_links.h"
#include "foundation/progress.h"
#include "foundation/schema.h"
#include "raster/rect.h"

struct Canvas;
struct FileObject;
struct SectorMemoryStream;
struct TileSnapshot;
struct StepThumbnail;
struct HistorySession;
struct HistoryAction;

// Results of the history: 13 inconsistent data, 14 exhausted memory.
#define HISTORY_ERR_DATA 13u
#define HISTORY_ERR_NOMEM 14u
#define HISTORY_ERR_EOF 38u

// Application texts of the history.
#define HISTORY_MSG_FILE_FAILED 0x20039u // Error_HisFile
#define HISTORY_MSG_FILE_FATAL 0x2003Au  // Error_HisFileFatal
#define HISTORY_MSG_RCV_FAILED 0x2003Bu  // Error_RcvFile
#define HISTORY_MSG_RCV_FATAL 0x2003Cu   // Error_RcvFileFatal
#define HISTORY_ERR_NEWER_VERSION 0xE0020035u // Error_HisDataNewVer

// The sequence counter refuses new steps from here on (unsigned compare).
#define HISTORY_SEQUENCE_LIMIT 0xffffffff00000000ull

// Table sizes.
#define HISTORY_SESSION_TYPE_COUNT 92
#define HISTORY_TOOL_ID_COUNT 110
#define HISTORY_ACTION_TYPE_COUNT 71

// Session types with a meaning of their own.
enum : u32 {
    HST_NONE = 0,
    HST_BRUSH = 1,
    HST_PATHEDIT = 3,
    HST_SELCPMSK = 4,
    HST_SELSTMSK = 5,
    HST_LAYMOVE = 17,
    HST_LAYTEXT = 58,
    HST_RGBRUSH = 64,
    HST_RGMOVE = 65,
    HST_LSSDESEL = 76,
    HST_WAND = 77,
    HST_MANSAVE = 87,
    HST_RCVPOINT = 88,
    HST_LOADPROP = 89,
    HST_LOADCONT = 90,
    HST_RCVTHUMB = 91,
    // Internal, never stored as names.
    HST_THUMBNAIL_JOB = 106,
    HST_SAVED_NEW = 107,
    HST_SAVED_OPENED = 108,
    HST_PLACEHOLDER = 109,
    HST_BRANCH_HEAD = 110,
};

// Action types named elsewhere in the history.
enum : u32 {
    HAT_NONE = 0,
    HAT_BRUSH = 1,
    HAT_PAINT = 2,
    HAT_RESAMPLE = 3,
    HAT_SWAPTILE = 4,
    HAT_INKPEN = 5,
    HAT_CVCREATE = 6,
    HAT_CVSAVE = 7,
    HAT_MSKNEW = 12,
    HAT_LAYNEW = 13,
    HAT_LAYDEL = 14,
    HAT_LAYUATTR = 17,
    HAT_LAYRATTR = 18,
    HAT_LAYUMOVE = 19,
    HAT_LAYRMOVE = 20,
    HAT_LAYIMOVE = 21,
    HAT_LAYURVRT = 22,
    HAT_LAYRRVRT = 23,
    HAT_LAYUPROP = 24,
    HAT_LAYRPROP = 25,
    HAT_LAYUTXPR = 26, // a text layer's layout before a change of its geometry
    HAT_LAYRTXPR = 27, // and after it
    HAT_LAYUTXED = 28, // a text edit: what it replaced, put back by undo
    HAT_LAYRTXED = 29, // and what replaced it, put in again by redo
    HAT_LAYUEFF = 32,
    HAT_LAYREFF = 33,
    HAT_LMNEW = 54,
    HAT_LMDEL = 55,
    HAT_LMCHGPAR = 56,
    HAT_FLONEW = 57,
    HAT_FLODEL = 58,
    HAT_FLOTMPRM = 59,
    HAT_SHLOAD = 60, // a vector layer's shapes in a recovery point ("shapes**")
    HAT_SHUNDO = 65,
    HAT_SHREDO = 66,
    HAT_SPREDO = 68,
    HAT_PLOTEND = 70,
};

// Tool ids 100..109: the file types of saved points (100 a new canvas, then
// 100 + the file job's file type number).
#define HISTORY_TOOL_NEW_CANVAS 100u
#define HISTORY_TOOL_NEV2 101u

// ---------------------------------------------------------------------------
// Step hash: buckets chained through HistorySession::hash_next. The bucket
// count is the largest power of two strictly below the request, the request
// first raised to 16 and cut to 0x40000.
typedef PtrHashTable StepHash;

// ---------------------------------------------------------------------------
// Type fields of the actions, one group per field table. The key names of the
// field tables are the member names.
struct HistoryPixelFields { // pixel, pixel-with-stroke, resample
    u32 laytkey; // the layer type in memory; its tag in the file
    u32 laytype; // older numeric layer type, written as 0
    u32 refid;   // layer whose tiles are recorded
    u8 coltype;  // 0 four, 1 two, 2 one 16-bit channels
    u8 undolastst, redolastst; // bit 7 recorded, bit 0 the point is valid
    u8 oldfrgsiz, newfrgsiz;
    double undolastpt[2], redolastpt[2];
};

struct HistoryTextLayoutFields {
    double org[2], hvec[2], vvec[2];
    double hlen, vlen;
    u8 layout, basrtlf, rubyszsc, rubywadj, rubylgsc, rubysrnk, rubygapf, rubyovhg, hobliq, vobliq, autohinv,
        hintf, aaf, vertf;
};

struct HistoryLayerDescFields {
    u8 org[8];
    u32 dstid, laytkey, laynum, movgid, blendkey, opacity, paint, clipgrp;
    u32 lock[4];
    u8 lv, visible;
    // Second table, by the layer type.
    union {
        struct { u32 inv, use, mov; } lmsk; // layer mask
        struct { u8 vmarked, opened; } fold;
        HistoryTextLayoutFields text;
        u32 vpcnt; // perspective ruler and grid
    } second;
};

union HistoryTypeFields {
    HistoryPixelFields pixel;
    struct { u32 floid; } swaptile;
    struct { u8 cm[16]; u32 usrbgc, curpixid, curngridid, curvanisid, curpgridid, cursymmtid, extsrcid, effcolkey; } cvcreate;
    struct { u8 usrbgc[4]; u32 bitscb; u8 bgm; u32 effcolkey; } cvsave;
    struct { u32 com; } com;
    struct { u8 cm[16]; i32 ox, oy; u8 rdwshpf; } size;
    HistoryLayerDescFields desc;
    struct { u32 cnt; } order;
    struct { u32 attrkey; i32 ano; u32 cnt; } attr;
    struct { i32 movlv; u32 cnt; u8 maskf; } move;
    struct { u8 scen[16], dcen[16]; u32 op, cnt; u8 maskf; } rotflip;
    struct {
        u32 laynum; u8 namef; u8 mrgn[32], grid[16], bold[8], ebld[8]; u8 mu, gu, gridf; u8 nts[12];
        u8 xdivf; u32 divcnt; u8 linsymf, pxbndf, symmf;
    } rulerprops;
    HistoryTextLayoutFields textlayout;
    struct { u32 rbid; u8 lo[8], hi[8], spos[8], epos[8]; } textedit;
    struct { u32 effkey, pefsiz, pefval, cefval, bhtshp, bhtlpi, bhtang; } effect;
    struct { u32 papval, papscl, inktex; } paper;
    struct { u8 curf; } rulerstate;
    struct { u8 rultype, rulvisf; } rulersel;
    struct { u32 laytype; } rulerlayer; // the ruler kind of a current-ruler change
    struct { u32 srcid, dstid; } maskparent;
    struct { u32 tarid; } shape;
};

// ---------------------------------------------------------------------------
struct HistoryAction {
    HistoryAction* next;
    HistoryAction* prev;
    Rect modrc;                       // changed rectangle, canvas pixels
    u64 props_before, content_before; // the layer's stamps when made
    u64 props_after, content_after;   // stamps after the step
    SectorMemoryStream* payload;
    u64 payload_len;
    u32 payload_capacity;
    u32 layid;
    u32 type;
    i32 state; // 0 recording, -1 complete; 1, 2, 3, 255 during snapshots and undo/redo
    u8 layvis, laysel;
    u8 modrcf;
    u8 stays_last;
    HistoryTypeFields fields;
    // Pixel actions.
    TileSnapshot* snap_swap;
    TileSnapshot* snap_before;
    TileSnapshot* snap_after;
    u64 snap_bytes;
    u64 tile_bytes, tile_bytes_written;
    u32 tile_row; // next tile row for the writer (index from the first row)
    u8 coded;
    TileSnapshot* parked_snap;
    // Writer.
    u64 file_pos;
    SectorMemoryStream* payload_reader;
    SectorMemoryStream* parked_payload;
    u64 payload_written;
    u32 write_state; // 0 record not written, 1 record written, 2 payload, 3 payload written, 4 all
    // Type 7: the two bit arrays (visible, selection source), bitscb bytes each.
    u8* cvsave_bits;
    u32 cvsave_bits_size;
    u8* parked_bits; // the bit arrays while the step is parked
};

// A recovery point's record of one layer in its refs stream: the layer's
// property and content steps, each holding one reference.
struct RecoveryPointPart {
    RecoveryPointPart* chain; // the layer table's bucket chain
    HistorySession* props;
    HistorySession* content;
    u32 layer_id;
    u8 new_props, new_content;
};
static_assert(sizeof(RecoveryPointPart) == 32, "32-byte records");

struct HistorySession {
    HistorySession* next;
    HistorySession* prev;
    HistorySession* hash_next;
    struct CanvasHistory* history;
    u64 step_id, parent_id;
    i64 sequence;
    i64 file_time;
    u32 file_version;
    u32 session_type;
    u32 tool_id;
    i32 refcount;
    CountedListHead actions;
    ListHead thumb_jobs;
    HistorySession* scan_next;
    HistorySession* scan_prev;
    HistorySession* child_next;
    HistorySession* child_prev;
    HistorySession* tree_up;
    HistorySession* branch;
    u32 node_kind;
    i32 branch_column;
    wchar_t* name;
    u64 data_size;
    SectorMemoryStream* sel_records;
    u8 sel_single[8];
    SectorMemoryStream* refs;
    void** layer_table; // recovery points: 1024 buckets
    HistorySession* group_last;
    u32 layer_before, layer_after;
    StringId msg_failed;
    StringId msg_fatal;
    u8 edit_target;
    u8 has_selected;
    u8 invalid;
    u8 orphan;
    u8 at_current;
    u8 unqueued;
    u8 mergeable;
    u8 loaded;
    ListHead children;
    u64 stream_offset;
    u64 save_extra;
    HistorySession* queue_next;
    HistorySession* queue_prev;
    HistorySession* del_next;
    HistorySession* del_prev;
    HistorySession* unl_next;
    HistorySession* unl_prev;
    StepThumbnail* thumb;
    void* list_cell;
    FileObject* file;
    HistoryAction* write_cursor;
    u64 bytes_written;
    u32 write_state; // 0..6 in progress, 7 failed for good, 8 written
    u8 file_complete;
    u8 on_write_queue, on_delete_list, on_unload_list;
    u8 delete_marked;
    u8 keep_files;
};

struct CanvasHistory {
    u8 uuid[16];
    ListHead steps;
    ListHead recovery_points;
    ListHead saved_points;
    ListHead delete_pending;
    ListHead unload_pending;
    u64 last_step_id;
    u64 base_step_id;
    i64 sequence;
    FileObject* info_file;
    u8* info;
    Canvas* canvas;
    SectorMemoryStream* loaded_refs;
    HistorySession* redo_cursor;
    HistorySession* open_session;
    StepThumbnail* thumbnail;
    u8 restoring;
    u8 disk_history;
    u8 keep_history;
    u8 disk_started;
    ProgressRecord load_progress;
    ProgressRecord flush_progress;
    ListHead scan_steps;
    ListHead scan_recovery_points;
    ListHead scan_saved_points;
    ListHead scan_props;
    ListHead scan_contents;
    ListHead scan_thumbnails;
    StepHash by_step_id;
    StepHash props_by_stamp;
    StepHash contents_by_stamp;
    ListHead branch_nodes;
    i64 memory_budget;
    CanvasHistory* work_next;
    CanvasHistory* work_prev;
    CanvasHistory* copy_next;
    CanvasHistory* copy_prev;
    ListHead delete_list;
    ListHead write_queue;
    ListHead unload_list;
    HistorySession* reload_request;
    HANDLE done_event;
    u8 info_written;
    u8 queued;
    u8 flush_request;
    u8 closing;
    u8 request_failed;
    // A restore from Recover Work puts the layer view states back after
    // its redo (history/viewstate.h).
    u8 view_state_restore;
    // Where the automatic redo of a restore ends (RecoveryJob's redo stop).
    u8 auto_redo_stops;
    u64 auto_redo_stop_id;
    wchar_t folder[32];
    // The layer view states last written to the folder (session thread).
    u8* view_state;
    u32 view_state_size;
};

// Lists of steps, one set of operations per link pair.
typedef ListOps<offsetof(HistorySession, next)> StepList;
typedef ListOps<offsetof(HistorySession, scan_next)> StepScanList;
typedef ListOps<offsetof(HistorySession, child_next)> StepChildList;
typedef ListOps<offsetof(HistorySession, queue_next)> StepQueueList;
typedef ListOps<offsetof(HistorySession, del_next)> StepDeleteList;
typedef ListOps<offsetof(HistorySession, unl_next)> StepUnloadList;
typedef ListOps<offsetof(HistoryAction, next)> ActionList;

// ---------------------------------------------------------------------------
// Name tables. Each name is 8 ASCII characters padded with '*' (kept with a
// terminating zero; files store the 8 characters).
struct HistoryActionType {
    char name[9]; // 8 characters and a terminating zero
    u8 stamp_bits;            // bit 0 sets props_after, bit 1 content_after to the step id
    u8 second_text;           // 1 layer-description second table, 2 grouped (ruler-layer properties)
    u32 payload_capacity;     // 0: no payload stream
    const RecordSchema* fields; // null: none
};

extern const char history_session_type_names[HISTORY_SESSION_TYPE_COUNT][9];
extern const char history_tool_id_names[HISTORY_TOOL_ID_COUNT][9];
extern const HistoryActionType history_action_types[HISTORY_ACTION_TYPE_COUNT];
// Save-fidelity rank of tool ids 100..109.
extern const u8 history_save_rank[10];

// Field tables that are used outside the type table.
extern const RecordSchema history_fields_lmsk[];
extern const RecordSchema history_fields_fold[];
extern const RecordSchema history_fields_text_second[];
extern const RecordSchema history_fields_vp[];
// The second table of a layer description for a layer type, or null.
const RecordSchema* history_layer_desc_second(u32 layer_type);

// Module start and stop: the name lookup hashes and the shared work buffers.
int history_tables_init();
void history_tables_term();
// Index of a name in its table, -1 when unknown (the tables must be started).
i32 history_session_type_find(const char name[8]);
i32 history_tool_id_find(const char name[8]);
i32 history_action_type_find(const char name[8]);
// Bucket bits of the lookup hashes: 0 session types, 1 tool ids, 2 action types.
u32 history_name_bucket_bits(int table);

// Work buffers of the writer and readers: 32 KB for tiles and texts, 32 KB of
// 16-bit samples. Taken and given back per call, so the writer thread and a
// reader on another thread never share one.
struct HistoryWorkBuffers {
    HistoryWorkBuffers* next;
    u8* bytes;
    u16* samples;
};
#define HISTORY_WORK_BYTES 0x8000u
HistoryWorkBuffers* history_work_take();
void history_work_give(HistoryWorkBuffers* work);

// Tag conversions of the layer records (layer types, blend modes, attributes,
// effects, effect colour modes): the layer module's tags unless others are
// installed (null restores them). A tag is stored so that the file reads its
// four characters. The reverse calls of installed tables return -1 for an
// unknown tag; the layer module's read unknown tags as its defaults.
struct HistoryTagOps {
    u32 (*layer_type_to_tag)(u32 type);
    i32 (*tag_to_layer_type)(u32 tag);
    i32 (*old_layer_type)(u32 number); // older numeric layer type
    u32 (*blend_to_tag)(u32 mode);
    i32 (*tag_to_blend)(u32 tag);
    u32 (*attr_to_tag)(u32 attr);
    i32 (*tag_to_attr)(u32 tag);
    u32 (*effect_to_tag)(u32 effect);
    i32 (*tag_to_effect)(u32 tag);
    u32 (*effect_color_to_tag)(u32 mode);
    i32 (*tag_to_effect_color)(u32 tag);
};
void history_set_tag_ops(const HistoryTagOps* ops);
const HistoryTagOps* history_tag_ops();

// ---------------------------------------------------------------------------
// Records.
CanvasHistory* history_create(bool with_event);
void history_free(CanvasHistory* history);
bool history_disk_kept(const CanvasHistory* history);
// Whether the kept history still holds its steps back from disk (selection
// steps alone have not started the recording): they have no step files yet.
bool history_steps_held_back(const CanvasHistory* history);
HistorySession* history_redo_target(CanvasHistory* history);
HistorySession* history_undo_target(CanvasHistory* history);

// A new step numbered from the counters; null when the step id would be
// negative, the sequence is exhausted, or memory is.
HistorySession* history_session_create(CanvasHistory* history, u32 session_type);
// Frees the step's actions, name and streams and the record itself (the
// reference count is the caller's business).
void history_session_destroy(HistorySession* step);
// The record and its payload streams; null on exhausted memory. The layer's
// facts are the recording operation's to fill (layid, layvis, laysel, stamps).
HistoryAction* history_action_create(u32 type);
void history_action_free(HistoryAction* action);
HistoryAction* history_find_action(HistorySession* step, u32 type);
int history_session_set_name(HistorySession* step, const wchar_t* text);
int history_step_ids_to_streams(ListHead* steps, SectorMemoryStream* pointers, SectorMemoryStream* ids);
// Appends the action, before the last one while that one stays last.
void history_session_add_action(HistorySession* step, HistoryAction* action);

// Step hash (keys: step id, or property/content stamp with the layer id,
// which a "p" or "c" step keeps in its parent id).
int step_hash_init(StepHash* hash, u32 size);
void step_hash_free(StepHash* hash);
int step_hash_insert(StepHash* hash, HistorySession* step);
HistorySession* step_hash_find(const StepHash* hash, u64 step_id);
HistorySession* step_hash_remove(StepHash* hash, u64 step_id);
int step_hash_insert_stamp(StepHash* hash, HistorySession* step);
HistorySession* step_hash_find_stamp(const StepHash* hash, u64 stamp, u32 layer_id);
HistorySession* step_hash_remove_stamp(StepHash* hash, u64 stamp, u32 layer_id);
// Orders a restore list by step id, smaller first (stable).
void history_scan_sort(ListHead* list);
