// History step files: one file per step written to disk, in the document's
// folder of the history store. The bgtask thread writes a step piece by piece
// (resumable, giving way to the session thread), under a ".tmp" name that
// becomes the ".dat" name only when the file is complete; the magic at offset
// 0 is written last, so an interrupted file is never taken for a step.
//
// Layout (little-endian):
//   header (104 bytes), the name (UTF-16 with its 0), one record per action
//   (56-byte head and property-set texts), chunks ("sels"), then the payload
//   section: per action its payload bytes and, for pixel actions, the tile
//   stream (groups of tile records per tile row, each group ended by four
//   zero bytes); for "cvsave**" the two layer bit arrays.
//
// Files read back are untrusted: every size and count is checked against the
// file before anything is allocated or read for it.
#pragma once

#include "foundation/base.h"
#include "history/history.h"

struct FileObject;

#define HISTORY_STEP_MAGIC "HISDATA5"
#define HISTORY_STEP_VERSION 5u

// Header fields.
enum : u32 {
    STEP_HDR_MAGIC = 0,
    STEP_HDR_PAYLOAD_OFFSET = 8,
    STEP_HDR_UUID = 16,
    STEP_HDR_STEP_ID = 32,
    STEP_HDR_PARENT_ID = 40,
    STEP_HDR_SEQUENCE = 48,
    STEP_HDR_SESSION_TYPE = 56,
    STEP_HDR_TOOL_ID = 64,
    STEP_HDR_DATA_SIZE = 72,
    STEP_HDR_LAYER_BEFORE = 80,
    STEP_HDR_LAYER_AFTER = 84,
    STEP_HDR_ACTION_COUNT = 88,
    STEP_HDR_NAME_LENGTH = 92,
    STEP_HDR_HAS_SELECTED = 96,
    STEP_HDR_EDIT_TARGET = 97,
    STEP_HDR_SIZE = 104,
};

// Action record head fields.
enum : u32 {
    STEP_REC_TYPE = 0,
    STEP_REC_TEXT_LENGTH = 8,
    STEP_REC_CAPACITY = 12,
    STEP_REC_PAYLOAD_LENGTH = 16,
    STEP_REC_PROPS_BEFORE = 24,
    STEP_REC_CONTENT_BEFORE = 32,
    STEP_REC_PROPS_AFTER = 40,
    STEP_REC_CONTENT_AFTER = 48,
    STEP_REC_SIZE = 56,
};
#define STEP_TEXT_MAX 0x7ff0u

// Tile record kinds in the file.
enum : u8 { STEP_TILE_END = 0, STEP_TILE_PIXEL = 2, STEP_TILE_CODED = 3 };

// Writer states of a step.
enum : u32 {
    STEP_WRITE_PREPARE = 0,
    STEP_WRITE_HEAD = 1,
    STEP_WRITE_RECORDS = 2,
    STEP_WRITE_CHUNKS = 3,
    STEP_WRITE_PAYLOADS = 4,
    STEP_WRITE_THUMBNAILS = 5,
    STEP_WRITE_FINISH = 6,
    STEP_WRITE_FAILED = 7,
    STEP_WRITE_DONE = 8,
};

// Names: "%I64d.%I64d.%I64d.%s%s" (step id, parent id, sequence, kind letter,
// ".tmp" or ".dat").
wchar_t history_step_kind_letter(u32 session_type);
// The session type a kind letter fixes (0 for "h"), or -1 for another letter.
i32 history_step_kind_type(wchar_t letter);
void history_step_file_name(const HistorySession* step, bool complete, wchar_t* out, u32 n);
// Store root, document folder, file name; false when it does not fit.
bool history_step_path(const CanvasHistory* history, const HistorySession* step, bool complete, wchar_t* out, u32 n);
// True for a step file name: three decimal numbers (at most 31 digits, within
// 64 bits) each followed by '.', one letter, then exactly ".dat".
bool history_parse_step_name(const wchar_t* name, u64* step_id, u64* parent_id, i64* sequence, wchar_t* letter);
// The version of a step file magic ("HISDATA" and a digit 1..9, or "HISDAT"
// and two digits), 0 for another magic.
u32 hisdata_magic_version(const u8 magic[8]);

// Hooks: the session thread's "a session waits" test (cooperative writing
// yields when it is true) and the failure notice on the canvas.
typedef bool (*HistoryIdleCheck)();
typedef void (*HistoryNoticeFn)(CanvasHistory* history, StringId message, ErrorCode code);
void history_set_idle_check(HistoryIdleCheck fn);
void history_set_notice(HistoryNoticeFn fn);
// Posts a failure notice through the installed hook.
void history_post_notice(CanvasHistory* history, StringId message, ErrorCode code);
// True when a session waits (through the installed check).
bool history_session_waits();
// Step files are written through a buffer of this size; tests use a small one
// so that a step takes many writes (0 restores the default).
#define HISTORY_STEP_WRITE_BUFFER (256u * 1024u)
void history_set_step_write_buffer(u32 bytes);

// Fixes each action's payload length and points its read cursor at the
// payload (the step is then read by the writer only).
int history_step_seal_payloads(HistorySession* step);

// Writing (bgtask thread).
bool history_write_step(CanvasHistory* history, HistorySession* step, bool cooperative);
int history_write_action_record(CanvasHistory* history, HistorySession* step, HistoryAction* action);
int history_write_action_payload(CanvasHistory* history, HistorySession* step, HistoryAction* action, bool cooperative);
int history_write_tile_stream(CanvasHistory* history, HistorySession* step, HistoryAction* action, bool cooperative);
ErrorCode history_step_file_create(CanvasHistory* history, HistorySession* step);
ErrorCode history_step_file_finish(CanvasHistory* history, HistorySession* step);
ErrorCode history_step_file_complete(CanvasHistory* history, HistorySession* step);
void history_step_file_discard(CanvasHistory* history, HistorySession* step);

// Reading. A file that does not belong or does not fit marks the step
// invalid (result 0); read errors: 38 short file, 13 malformed data, 14
// memory, 0xE0020035 a newer format.
ErrorCode history_step_read_header(CanvasHistory* history, HistorySession* step);
ErrorCode history_steps_read_headers(CanvasHistory* history, ListHead* scan_list);
ErrorCode history_action_read_record(HistorySession* step, FileObject* file);
ErrorCode history_step_read_chunks(HistorySession* step, FileObject* file);
ErrorCode history_action_read_payload(FileObject* file, HistorySession* step, HistoryAction* action, ProgressRecord* progress);
ErrorCode history_tiles_read(FileObject* file, HistorySession* step, HistoryAction* action, ProgressRecord* progress);
ErrorCode history_step_read_records(CanvasHistory* history, HistorySession* step);
ErrorCode history_step_read_payloads(CanvasHistory* history, HistorySession* step, ProgressRecord* progress);
ErrorCode history_step_read_all(CanvasHistory* history, HistorySession* step, ProgressRecord* progress);

// Tile data size of a pixel action for the writer: with a before snapshot, per
// pair a tile's bytes when either side is a block, else a pixel's; with the
// after snapshot alone, a tile's bytes when the entry has content.
u64 history_snapshot_data_size(const HistoryAction* action);
