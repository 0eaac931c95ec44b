// History step files: names, the resumable writer and the readers (format in
// stepfile.h).
#include "history/stepfile.h"

#include <climits>
#include <cstring>

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/propset.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/snapshot.h"
#include "history/store.h"
#include "history/thumbnail.h"
#include "history/tilecode.h"
#include "pixel/pixel_format.h"

// Writes a history step to a file of its own and reads it back. The writer is a state machine: it
// fills a ".tmp" file with the header, action records, chunks and payloads, runs the thumbnail
// jobs, then sets the magic and renames the file to ".dat". Progress is kept in the session's
// write_state and write_cursor and in counters on each action, so a call can stop when the session
// waits and the next one carries on. Reading takes the header, then records and chunks, then
// payloads. Records must come first, since they hold the lengths and rectangles by which the
// payloads are read.
#define STEP_PIECE 0x8000u
#define SELS_TAG "sels"

namespace {

// The default idle check: nobody waits, so a cooperative write runs through without a pause until
// history_set_idle_check installs another function.
bool no_session_waits() { return false; }

void notice_to_log(CanvasHistory*, StringId message, ErrorCode code)
{
    errcore(ERRCAT_FILEIO, L"History file notice %08X (error %u)", message, code);
}

HistoryIdleCheck idle_check = no_session_waits;
u32 write_buffer_size = HISTORY_STEP_WRITE_BUFFER;
HistoryNoticeFn notice = notice_to_log;

bool session_waits() { return idle_check(); }

// The copies through memcpy work at any alignment, which matters because header fields and tile
// records are read at arbitrary byte offsets. Values are stored in the machine's own byte order.
inline void put64(u8* p, u64 v) { std::memcpy(p, &v, 8); }
inline void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline u64 get64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline u32 get32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline u16 get16(const u8* p)
{
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

// A range test: it holds only as long as the pixel action types are numbered without a gap from
// HAT_BRUSH to HAT_RESAMPLE. A new type placed between them gets a tile stream in the file.
bool is_pixel_type(u32 type) { return type >= HAT_BRUSH && type <= HAT_RESAMPLE; }
bool is_desc_type(u32 type)
{
    return type == HAT_MSKNEW || type == HAT_LAYNEW || type == HAT_LAYDEL || type == HAT_LMNEW || type == HAT_LMDEL ||
           type == HAT_FLONEW || type == HAT_FLODEL;
}

u64 file_position(FileObject* f)
{
    u64 pos = 0;
    file_tell(f, &pos);
    return pos;
}

u64 tile_data_size(const HistorySession* s);

// The failure rule of the writer: the failure notice, then the file is given
// up and the step starts again from an empty file at the next call. Writes go
// through the I/O thread, so a failed write may be reported only after later
// pieces were queued; cutting the file back to the piece at hand could leave
// a hole, starting again never does. The step's data stays in memory until
// its file is complete. The unfinished file goes at once: a step that is
// given up later (a close that cannot write it) leaves no half file behind.
bool fail_and_restart(CanvasHistory* h, HistorySession* s, ErrorCode code)
{
    notice(h, s->msg_failed, code);
    if (s->file) {
        file_close(&s->file);
        wchar_t tmp[FILE_PATH_MAX + 8];
        if (history_step_path(h, s, false, tmp, NEV_COUNTOF(tmp))) file_delete(tmp);
    }
    // STEP_WRITE_PREPARE adds the tile size to data_size, so it is taken off here. Otherwise each
    // new attempt would count the tiles once more, and the header would carry the inflated sum.
    s->data_size -= tile_data_size(s);
    s->write_state = STEP_WRITE_PREPARE;
    s->write_cursor = nullptr;
    s->bytes_written = 0;
    s->stream_offset = 0;
    // The counters on the actions must go back together with the session state. An action left at
    // write_state 1 or more would be skipped by history_write_action_record, and its record would
    // be absent from the new file.
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        a->write_state = 0;
        a->payload_written = 0;
        a->tile_row = 0;
        a->tile_bytes = a->tile_bytes_written = 0;
        a->file_pos = 0;
    }
    return false;
}

const PixelFormat* action_format(const HistoryAction* a) { return snapshot_pixel_format(a->fields.pixel.coltype); }

} // namespace

// Null puts the default check back, so idle_check can be called without a test. The notice setter
// below does the same.
void history_set_idle_check(HistoryIdleCheck fn) { idle_check = fn ? fn : no_session_waits; }
void history_set_notice(HistoryNoticeFn fn) { notice = fn ? fn : notice_to_log; }
void history_post_notice(CanvasHistory* h, StringId message, ErrorCode code) { notice(h, message, code); }
bool history_session_waits() { return idle_check(); }
// Zero selects the default size. The value is read when a step file is created, so a file already
// open keeps the buffer it has.
void history_set_step_write_buffer(u32 bytes) { write_buffer_size = bytes ? bytes : HISTORY_STEP_WRITE_BUFFER; }

// ---------------------------------------------------------------------------
// Names.

wchar_t history_step_kind_letter(u32 type)
{
    // Session types without a letter of their own share 'h'. The name alone therefore does not
    // tell the type of such a file; check_header takes it from the header.
    switch (type) {
    case HST_MANSAVE: return L'm';
    case HST_RCVPOINT: return L'a';
    case HST_LOADPROP: return L'p';
    case HST_LOADCONT: return L'c';
    case HST_RCVTHUMB: return L't';
    default: return L'h';
    }
}

i32 history_step_kind_type(wchar_t letter)
{
    // The reverse of history_step_kind_letter, except that 'h' gives 0 for the whole group of
    // types behind it. Unknown letters give -1, apart from 0 so that they are not taken for 'h'.
    switch (letter) {
    case L'h': return 0;
    case L'm': return HST_MANSAVE;
    case L'a': return HST_RCVPOINT;
    case L'p': return HST_LOADPROP;
    case L'c': return HST_LOADCONT;
    case L't': return HST_RCVTHUMB;
    default: return -1;
    }
}

// Step 7 with parent 6, sequence 12 and type HST_MANSAVE is named "7.6.12.m.dat", or
// "7.6.12.m.tmp" while it is being written. The ids are printed as signed numbers, which
// history_parse_step_name relies on to refuse ids past that range.
void history_step_file_name(const HistorySession* s, bool complete, wchar_t* out, u32 n)
{
    wchar_t letter[2] = {history_step_kind_letter(s->session_type), 0};
    wsb_format(out, n, L"%I64d.%I64d.%I64d.%s%s", (i64)s->step_id, (i64)s->parent_id, s->sequence, letter,
               complete ? L".dat" : L".tmp");
}

bool history_step_path(const CanvasHistory* h, const HistorySession* s, bool complete, wchar_t* out, u32 n)
{
    wchar_t name[96];
    history_step_file_name(s, complete, name, NEV_COUNTOF(name));
    u32 len = wsb_format(out, n, L"%s\\%s\\%s", history_store_root(), h->folder, name);
    // Two limits apply: the text has to fit the caller's buffer with room to spare, and the path
    // has to stay under FILE_PATH_MAX. On false the buffer must not be used as a path.
    return len + 1 < n && len < FILE_PATH_MAX;
}

// Splits a name into three decimal numbers and a kind letter, accepting the ".dat" ending alone,
// so unfinished ".tmp" files are refused. The outputs are written only on success.
bool history_parse_step_name(const wchar_t* name, u64* step_id, u64* parent_id, i64* sequence, wchar_t* letter)
{
    u64 v[3];
    const wchar_t* p = name;
    for (int k = 0; k < 3; k++) {
        u64 x = 0;
        int digits = 0;
        while (*p >= L'0' && *p <= L'9') {
            if (++digits > 31) return false;
            u32 d = (u32)(*p - L'0');
            // Tests before multiplying so that x * 10 + d cannot wrap. With x =
            // 1844674407370955161 a digit 5 still passes and gives the largest 64-bit value, while
            // a digit 6 is refused.
            if (x > (UINT64_MAX - d) / 10) return false;
            x = x * 10 + d;
            p++;
        }
        if (!digits || *p != L'.') return false;
        p++;
        v[k] = x;
    }
    if (!((*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z'))) return false;
    wchar_t l = *p++;
    if (wcscmp(p, L".dat") != 0) return false;
    // Only the spelling the writer makes: every open and delete rebuilds the
    // name from the numbers, so "07.1.2.h.dat" or an id past the signed range
    // would name another file.
    HistorySession k{};
    k.step_id = v[0];
    k.parent_id = v[1];
    k.sequence = (i64)v[2];
    // An unknown letter becomes -1 here, which the name builder turns into 'h'. The rebuilt name
    // then differs from the given one and the comparison below refuses it; a capital 'H' fails in
    // the same way.
    k.session_type = (u32)history_step_kind_type(l);
    wchar_t again[96];
    history_step_file_name(&k, true, again, NEV_COUNTOF(again));
    if (wcscmp(again, name) != 0) return false;
    *step_id = v[0];
    *parent_id = v[1];
    *sequence = (i64)v[2];
    *letter = l;
    return true;
}

// Reads two spellings of the magic: "HISDATA" and one digit from 1 to 9, or "HISDAT" and two
// digits, so "HISDATA3" gives 3 and "HISDAT12" gives 12. Zero means no step file, which is also
// the result for the zero bytes that stand there until a step is finished.
u32 hisdata_magic_version(const u8 m[8])
{
    auto digit = [](u8 c) { return c >= '0' && c <= '9'; };
    if (std::memcmp(m, "HISDATA", 7) == 0 && m[7] >= '1' && m[7] <= '9') return m[7] - '0';
    if (std::memcmp(m, "HISDAT", 6) == 0 && digit(m[6]) && digit(m[7])) return (m[6] - '0') * 10u + (m[7] - '0');
    return 0;
}

// ---------------------------------------------------------------------------
// Sizes.

u64 history_snapshot_data_size(const HistoryAction* a)
{
    const TileSnapshot* after = a->snap_after;
    const TileSnapshot* before = a->snap_before;
    const PixelFormat* pf = action_format(a);
    if (!after || !pf) return 0;
    u64 total = 0;
    for (i32 r = 0; r < tile_snapshot_rows(after); r++) {
        u32 n = tile_snapshot_row_count(after, r);
        for (u32 i = 0; i < n; i++) {
            SnapshotEntry ea, eb;
            if (tile_snapshot_row_read(after, r, i, &ea)) break;
            bool block;
            if (before) {
                // A before row that is shorter than its after row ends the count for this row; the
                // tile writer treats the same mismatch as an error.
                if (tile_snapshot_row_read(before, r, i, &eb)) break;
                block = (ea.state & TILE_BLOCK) || (eb.state & TILE_BLOCK);
            } else {
                block = ea.state != 0;
            }
            total += block ? pf->bytes_per_tile : pf->bytes_per_pixel;
        }
    }
    return total;
}

namespace {
u64 tile_data_size(const HistorySession* s)
{
    u64 tiles = 0;
    for (const HistoryAction* a = (const HistoryAction*)s->actions.first; a; a = a->next)
        if (is_pixel_type(a->type)) tiles += history_snapshot_data_size(a);
    return tiles;
}
} // namespace

// Fixes the length of each payload and gives the writer a stream of its own that shares the
// payload's sectors. The writer seeks and reads through payload_reader and so leaves the position
// of the payload stream alone. This has to run before the step is written, as the record stores
// payload_len. Returns -1 when a reader cannot be made or cannot share.
int history_step_seal_payloads(HistorySession* s)
{
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        if (!a->payload) continue;
        u64 size = 0;
        memstream_get_size(a->payload, &size);
        a->payload_len = size;
        if (!a->payload_reader) a->payload_reader = memstream_create(memstream_sector_size(a->payload), true);
        if (!a->payload_reader || memstream_share_sectors(a->payload_reader, a->payload)) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Writer.

ErrorCode history_step_file_create(CanvasHistory* h, HistorySession* s)
{
    wchar_t path[FILE_PATH_MAX + 8];
    // A path that is too long is reported before anything is opened, so s->file stays as it was
    // and the step remains in STEP_WRITE_PREPARE.
    if (!history_step_path(h, s, false, path, NEV_COUNTOF(path))) {
        notice(h, s->msg_failed, STREAM_ERR_BADPATH);
        return STREAM_ERR_BADPATH;
    }
    // CREATE_ALWAYS empties a ".tmp" file of the same name that an earlier attempt may have left,
    // so the writer starts at position 0.
    ErrorCode e = file_open(&s->file, 1, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, 0, path);
    if (!e) e = file_set_buffered(s->file, write_buffer_size);
    if (e) {
        file_close(&s->file);
        notice(h, s->msg_failed, e);
    }
    return e;
}

ErrorCode history_step_file_finish(CanvasHistory* h, HistorySession* s)
{
    if (!s->file) return 0;
    wchar_t path[FILE_PATH_MAX + 8];
    ErrorCode e = 0;
    if (!history_step_path(h, s, true, path, NEV_COUNTOF(path)))
        e = STREAM_ERR_BADPATH;
    else
        e = file_rename_open(s->file, 1, path);
    // The handle is closed whether or not the rename worked, and the first error is the one
    // returned. After this call s->file is no longer usable, which is why the caller cannot simply
    // try the rename again.
    if (e) err_sys(e);
    ErrorCode c = file_close(&s->file);
    if (!e) e = c;
    if (e) notice(h, s->msg_failed, e);
    return e;
}

ErrorCode history_step_file_complete(CanvasHistory* h, HistorySession* s)
{
    ErrorCode e = history_step_file_finish(h, s);
    // Set only after rename and close both succeeded, so the flag means that a finished ".dat"
    // file was made.
    if (!e) s->file_complete = 1;
    return e;
}

void history_step_file_discard(CanvasHistory* h, HistorySession* s)
{
    if (s->file) {
        // A file still open is unfinished: it never takes the ".dat" name.
        file_close(&s->file);
        wchar_t tmp[FILE_PATH_MAX + 8];
        if (history_step_path(h, s, false, tmp, NEV_COUNTOF(tmp))) file_delete(tmp);
    }
    // Only the ".dat" file is spared by this test; an unfinished ".tmp" file was already deleted
    // above. Both conditions are needed to keep it: the history keeps its disk files and the step
    // asks for it.
    if (history_disk_kept(h) && s->keep_files) return;
    wchar_t path[FILE_PATH_MAX + 8];
    if (history_step_path(h, s, true, path, NEV_COUNTOF(path))) file_delete(path);
}

namespace {

// Converted copy of an action's fields for its record text.
void convert_for_write(const HistoryAction* a, HistoryAction* out)
{
    *out = *a;
    u32 t = a->type;
    const HistoryTagOps* ops = history_tag_ops();
    bool needs = is_pixel_type(t) || t == HAT_CVSAVE || is_desc_type(t) || t == HAT_LAYUATTR || t == HAT_LAYRATTR ||
                 t == HAT_LAYUEFF || t == HAT_LAYREFF;
    if (!needs) return;
    // In-memory keys are turned into tags for the file, in the copy only, so the live action keeps
    // working with its own keys. The old laytype field is zeroed; parse_record_text falls back to
    // it only when laytkey is 0.
    if (is_pixel_type(t)) {
        out->fields.pixel.laytkey = ops->layer_type_to_tag(a->fields.pixel.laytkey);
        out->fields.pixel.laytype = 0;
    } else if (t == HAT_CVSAVE) {
        out->fields.cvsave.effcolkey = ops->effect_color_to_tag(a->fields.cvsave.effcolkey);
    } else if (is_desc_type(t)) {
        out->fields.desc.laytkey = ops->layer_type_to_tag(a->fields.desc.laytkey);
        out->fields.desc.blendkey = ops->blend_to_tag(a->fields.desc.blendkey);
    } else if (t == HAT_LAYUATTR || t == HAT_LAYRATTR) {
        out->fields.attr.attrkey = ops->attr_to_tag(a->fields.attr.attrkey);
        // The attribute travels as its tag alone. The reader sets both attrkey and ano from that
        // tag.
        out->fields.attr.ano = -1;
    } else {
        out->fields.effect.effkey = ops->effect_to_tag(a->fields.effect.effkey);
    }
}

// Appends one set's text (ended by its zero) at *pos.
ErrorCode append_text(char* buf, u32* pos, const RecordSchema* schema, const HistoryAction* rec)
{
    PropertySet* set = nullptr;
    ErrorCode e = propset_from_struct(&set, schema, rec);
    // The position is shared between calls, so a second set lands right behind the zero of the
    // first. parse_record_text finds it there by the length of the first text.
    if (!e) e = propset_write_text(buf, STEP_TEXT_MAX, false, pos, set);
    propset_free(&set);
    return e;
}

// The ruler-layer property groups: the common fields, then each group only
// when its flag is set.
void ruler_props_schema(const HistoryAction* a, RecordSchema* out)
{
    const RecordSchema* all = history_action_types[a->type].fields;
    auto in_group = [a](const char* key) -> bool {
        const auto& f = a->fields.rulerprops;
        static const char* const name_group[] = {"laynum", "namef"};
        static const char* const grid_group[] = {"mrgn", "grid", "bold", "ebld", "mu", "gu", "gridf"};
        static const char* const div_group[] = {"nts", "xdivf"};
        static const char* const symm_group[] = {"divcnt", "linsymf", "pxbndf", "symmf"};
        for (const char* k : name_group) if (!strcmp(k, key)) return f.namef;
        for (const char* k : grid_group) if (!strcmp(k, key)) return f.gridf;
        for (const char* k : div_group) if (!strcmp(k, key)) return f.xdivf;
        for (const char* k : symm_group) if (!strcmp(k, key)) return f.symmf;
        // A key that is in none of the four groups is written every time, so a new field whose
        // group is forgotten here ends up in each ruler record regardless of the flags.
        return true; // layid, layvis, laysel
    };
    u32 n = 0;
    for (const RecordSchema* e = all; e->kind != SCHEMA_END; e++)
        if (in_group(e->key)) out[n++] = *e;
    out[n] = RecordSchema{SCHEMA_END, 0, 0, nullptr};
}

} // namespace

// Writes the fixed head and the property text of one action. Returns 0 when the record is queued
// or was written before, and -1 after a failure, when the whole step has already been reset by
// fail_and_restart and the caller must stop using its cursor.
int history_write_action_record(CanvasHistory* h, HistorySession* s, HistoryAction* a)
{
    if (a->write_state >= 1) return 0;
    FileObject* f = s->file;
    a->file_pos = file_position(f);
    HistoryWorkBuffers* w = history_work_take();
    if (!w) {
        fail_and_restart(h, s, HISTORY_ERR_NOMEM);
        return -1;
    }
    // The text is built directly behind the space for the head, so head and text go out in a
    // single write once the text length is known.
    char* text = (char*)w->bytes + STEP_REC_SIZE;
    u32 len = 0;
    ErrorCode e = 0;
    const HistoryActionType* t = &history_action_types[a->type];
    HistoryAction rec;
    convert_for_write(a, &rec);
    if (t->fields) {
        if (t->second_text == 2) {
            RecordSchema grouped[24];
            ruler_props_schema(a, grouped);
            e = append_text(text, &len, grouped, &rec);
        } else {
            e = append_text(text, &len, t->fields, &rec);
            // The second schema is chosen by the key in the original action, because the copy in
            // rec already holds a file tag in that field. The values themselves still come from
            // rec.
            if (!e && t->second_text == 1)
                if (const RecordSchema* second = history_layer_desc_second(a->fields.desc.laytkey))
                    e = append_text(text, &len, second, &rec);
        }
    }
    if (!e) {
        u8* head = w->bytes;
        std::memcpy(head + STEP_REC_TYPE, t->name, 8);
        put32(head + STEP_REC_TEXT_LENGTH, len);
        put32(head + STEP_REC_CAPACITY, a->payload_capacity);
        put64(head + STEP_REC_PAYLOAD_LENGTH, a->payload_len);
        put64(head + STEP_REC_PROPS_BEFORE, a->props_before);
        put64(head + STEP_REC_CONTENT_BEFORE, a->content_before);
        put64(head + STEP_REC_PROPS_AFTER, a->props_after);
        put64(head + STEP_REC_CONTENT_AFTER, a->content_after);
        file_write(f, head, STEP_REC_SIZE + len);
        // file_write only queues the bytes, so success is judged by the file's error state. An
        // error found here may belong to an earlier piece, which is why the reaction is to restart
        // the step and not to repeat this record.
        e = file_get_error(f);
    }
    history_work_give(w);
    if (e) {
        fail_and_restart(h, s, e);
        return -1;
    }
    // The steps of an action are 0 nothing written, 1 record written, 2 payload begun, 3 payload
    // stream written, 4 all written. A resumed call uses them to skip what is already in the file.
    a->write_state = 1;
    return 0;
}

// Writes the rows of an action's snapshots as delta records, starting at tile_row. Returns 1 when
// all rows are out, 0 when it paused for the session, and -1 on failure; it leaves the restart of
// the step to history_write_action_payload.
int history_write_tile_stream(CanvasHistory* h, HistorySession* s, HistoryAction* a, bool cooperative)
{
    FileObject* f = s->file;
    const TileSnapshot* after = a->snap_after;
    const TileSnapshot* before = a->snap_before;
    const PixelFormat* pf = action_format(a);
    // No row ends are written in this case. The reader expects one per row as soon as modrcf is
    // set, so an action without a snapshot must have that flag clear to be read back.
    if (!after || !pf) return 1; // nothing recorded
    HistoryWorkBuffers* w = history_work_take();
    if (!w) return -1;
    u8* rec = w->bytes;
    u16* delta = w->samples;          // one tile of 16-bit channels
    // The buffer is split in two: a tile of 32 by 32 pixels with four channels takes 4096 samples,
    // so the residuals start right behind the largest delta.
    u16* residuals = w->samples + 4096;
    const u32 bpp = pf->bytes_per_pixel;
    i32 rows = tile_snapshot_rows(after);
    int result = 1;
    for (i32 r = (i32)a->tile_row; r < rows; r++) {
        u32 n = tile_snapshot_row_count(after, r);
        // Deltas are formed between entries of equal index, so rows of different length cannot be
        // paired and the stream is abandoned.
        if (before && tile_snapshot_row_count(before, r) != n) {
            err_app(ERRCAT_INCOHERENT, L"History snapshots of a row differ in length.");
            result = -1;
            break;
        }
        for (u32 i = 0; i < n; i++) {
            SnapshotEntry ea, eb;
            tile_snapshot_row_read(after, r, i, &ea);
            if (before) tile_snapshot_row_read(before, r, i, &eb);
            const SnapshotEntry* pb = before ? &eb : nullptr;
            // One block on either side makes the delta a whole tile. Only when neither side is a
            // block does one pixel value describe the change.
            bool coded = (ea.state & TILE_BLOCK) || (pb && (pb->state & TILE_BLOCK));
            rec[0] = coded ? STEP_TILE_CODED : STEP_TILE_PIXEL;
            // With a before snapshot the byte packs both states: after 1 and before 2 give 1 | 2
            // << 2 = 9, which the reader takes apart with the same shifts.
            rec[1] = before ? (u8)((ea.state & 3) | ((eb.state & 3) << 2)) : (u8)(ea.state & 1);
            std::memcpy(rec + 2, &ea.column, 2);
            u32 raw, size;
            if (!coded) {
                u64 d = tile_delta_pixel(pf, pb, &ea);
                std::memcpy(rec + 4, &d, bpp);
                // Four bytes of kind, state and column precede the value, so a format with four
                // 16-bit channels writes 4 + 8 = 12 bytes.
                size = 4 + bpp;
                raw = bpp;
            } else {
                tile_delta_compute(pf, pb, &ea, delta);
                // The code goes straight to offset 6, behind kind, state, column and the two
                // length bytes. Its length is known only afterwards and is filled in at offset 4.
                u32 len = tile_delta_encode(pf, delta, residuals, rec + 6);
                u16 l16 = (u16)len;
                std::memcpy(rec + 4, &l16, 2);
                size = 6 + len;
                raw = pf->bytes_per_tile;
            }
            file_write(f, rec, size);
            a->tile_bytes += raw;
            a->tile_bytes_written += size;
            // Progress counts uncompressed bytes, the same measure as the tile part of data_size,
            // and not the bytes that reach the file.
            progress_add(&h->flush_progress, (i64)raw);
        }
        // The zero kind byte closes the row. The reader also demands that the other three bytes
        // are zero and refuses the file otherwise.
        static const u8 end_of_row[4] = {};
        file_write(f, end_of_row, 4);
        // Advanced before the pause below, so a resumed call begins with the next row and never
        // repeats one that is already in the file.
        a->tile_row = (u32)(r + 1);
        if (file_get_error(f)) {
            result = -1;
            break;
        }
        // Pauses fall between rows only, and none after the last row, since then the caller can go
        // on with the next action at once.
        if (r + 1 < rows) {
            if (cooperative) {
                if (session_waits()) {
                    result = 0;
                    break;
                }
            } else {
                SwitchToThread();
            }
        }
    }
    history_work_give(w);
    // Catches a write error that was reported after the check of the last row.
    if (result == 1 && file_get_error(f)) result = -1;
    if (result == -1) {
        a->tile_bytes = a->tile_bytes_written = 0;
        a->tile_row = 0;
    }
    return result;
}

// Writes what belongs to one action after all records: its payload stream, then the tiles or the
// canvas bits. Returns 1 when finished, 0 when paused with the place kept in the action, and -1
// when the step was reset. The reader takes these parts in the same order, without any marks
// between them.
int history_write_action_payload(CanvasHistory* h, HistorySession* s, HistoryAction* a, bool cooperative)
{
    FileObject* f = s->file;
    ErrorCode e = 0;
    if (a->write_state == 1) {
        // Replaces the position of the record, stored by history_write_action_record, by that of
        // the payload. Moving on to state 2 at once keeps a resumed call from storing a later
        // position.
        a->file_pos = file_position(f);
        a->write_state = 2;
    }
    if (a->write_state == 2) {
        if (a->payload_capacity && a->payload_written < a->payload_len) {
            HistoryWorkBuffers* w = history_work_take();
            if (!w) e = HISTORY_ERR_NOMEM;
            // After a pause this puts the reader stream back at the first byte not yet written.
            if (!e) e = memstream_seek(a->payload_reader, (i64)a->payload_written, STREAM_ORIGIN_SET);
            while (!e && a->payload_written < a->payload_len) {
                u64 left = a->payload_len - a->payload_written;
                // Goes out in pieces of at most 32768 bytes: a payload of 80000 bytes takes 32768,
                // 32768 and 14464, with a chance to pause after the first two.
                u32 piece = left < STEP_PIECE ? (u32)left : STEP_PIECE;
                e = memstream_read(a->payload_reader, w->bytes, piece);
                if (!e) {
                    file_write(f, w->bytes, piece);
                    e = file_get_error(f);
                }
                if (e) break;
                a->payload_written += piece;
                s->bytes_written += piece;
                progress_add(&h->flush_progress, (i64)piece);
                if (a->payload_written < a->payload_len) {
                    if (cooperative) {
                        if (session_waits()) {
                            history_work_give(w);
                            return 0;
                        }
                    } else {
                        SwitchToThread();
                    }
                }
            }
            history_work_give(w);
        }
        if (!e) a->write_state = 3;
    }
    if (!e && a->write_state == 3) {
        if (is_pixel_type(a->type)) {
            int r = history_write_tile_stream(h, s, a, cooperative);
            if (r == 0) return 0;
            // Failures that are not the file's own, such as rows of different length or no work
            // buffer, are reported as HISTORY_ERR_DATA.
            if (r < 0) e = file_get_error(f) ? file_get_error(f) : HISTORY_ERR_DATA;
        } else if (a->type == HAT_CVSAVE) {
            u32 n = a->fields.cvsave.bitscb;
            // A parked step is still written; its bits are then aside.
            const u8* bits = a->cvsave_bits ? a->cvsave_bits : a->parked_bits;
            if (!n) {
                // The reader takes at least one byte per array: a canvas
                // without layers writes two empty ones.
                static const u8 no_layers[2] = {};
                file_write(f, no_layers, 2);
                e = file_get_error(f);
            } else {
                // There are two arrays of bitscb bytes each, hence twice the count. Bits that are
                // gone or too short fail the step before anything is read past their end.
                if (!bits || a->cvsave_bits_size < 2 * n)
                    e = HISTORY_ERR_DATA;
                else {
                    file_write(f, bits, 2 * n);
                    e = file_get_error(f);
                }
            }
        }
        if (!e) a->write_state = 4;
    }
    if (!e) return 1;
    fail_and_restart(h, s, e);
    return -1;
}

namespace {

bool write_head(CanvasHistory* h, HistorySession* s)
{
    // The magic and the payload offset stay zero for now, since the offset is not known yet. A
    // file left in this condition is not accepted by check_header.
    u8 head[STEP_HDR_SIZE] = {};
    std::memcpy(head + STEP_HDR_UUID, h->uuid, 16);
    put64(head + STEP_HDR_STEP_ID, s->step_id);
    put64(head + STEP_HDR_PARENT_ID, s->parent_id);
    put64(head + STEP_HDR_SEQUENCE, (u64)s->sequence);
    // A type or tool number outside its name table is written under the first name, so the table
    // is never indexed past its end.
    std::memcpy(head + STEP_HDR_SESSION_TYPE,
                s->session_type < HISTORY_SESSION_TYPE_COUNT ? history_session_type_names[s->session_type]
                                                             : history_session_type_names[0], 8);
    std::memcpy(head + STEP_HDR_TOOL_ID,
                s->tool_id < HISTORY_TOOL_ID_COUNT ? history_tool_id_names[s->tool_id] : history_tool_id_names[0], 8);
    put64(head + STEP_HDR_DATA_SIZE, s->data_size);
    put32(head + STEP_HDR_LAYER_BEFORE, s->layer_before);
    put32(head + STEP_HDR_LAYER_AFTER, s->layer_after);
    put32(head + STEP_HDR_ACTION_COUNT, (u32)s->actions.count);
    // The length counts the closing zero: a name of three characters is stored as 4, which is 8
    // bytes. Zero means that no name follows; the reader insists on the closing zero when there is
    // one.
    u32 name_len = s->name ? (u32)wcslen(s->name) + 1 : 0;
    put32(head + STEP_HDR_NAME_LENGTH, name_len);
    head[STEP_HDR_HAS_SELECTED] = s->has_selected;
    head[STEP_HDR_EDIT_TARGET] = s->edit_target;
    FileObject* f = s->file;
    file_write(f, head, sizeof(head));
    if (name_len) file_write(f, s->name, name_len * 2);
    if (ErrorCode e = file_get_error(f)) return fail_and_restart(h, s, e);
    s->stream_offset = file_position(f);
    return true;
}

bool write_chunks(CanvasHistory* h, HistorySession* s)
{
    FileObject* f = s->file;
    u8 head[8];
    std::memcpy(head, SELS_TAG, 4);
    // The list of records wins over the single one. A single record whose first 32 bits are zero
    // counts as absent, and then no chunk is written at all.
    if (s->sel_records) {
        u64 size = 0;
        memstream_get_size(s->sel_records, &size);
        put32(head + 4, (u32)size);
        file_write(f, head, 8);
        // The stream is shared with others and may stand anywhere, and a restarted step writes it
        // again, so it is rewound first.
        memstream_seek(s->sel_records, 0, STREAM_ORIGIN_SET);
        file_write_from_memstream(f, s->sel_records);
    } else if (get32(s->sel_single) != 0) {
        put32(head + 4, 8);
        file_write(f, head, 8);
        file_write(f, s->sel_single, 8);
    }
    if (ErrorCode e = file_get_error(f)) return fail_and_restart(h, s, e);
    // The final value: payloads start here, and STEP_WRITE_FINISH stores it in the header.
    s->stream_offset = file_position(f);
    return true;
}

} // namespace

// Runs the step through its states until it is done, has to pause or fails. True means that the
// ".dat" file exists. False covers both pause and failure; calling again resumes at the saved
// state, or begins anew if fail_and_restart set it back to STEP_WRITE_PREPARE. Only
// STEP_WRITE_FAILED is final.
bool history_write_step(CanvasHistory* h, HistorySession* s, bool cooperative)
{
    for (;;) {
        switch (s->write_state) {
        case STEP_WRITE_PREPARE: {
            // The state is not changed on failure, so the next call tries to create the file
            // again. The tile size is added after that point and thus once per created file.
            if (history_step_file_create(h, s)) return false;
            s->data_size += tile_data_size(s);
            s->bytes_written = 0;
            s->stream_offset = 0;
            s->write_state = STEP_WRITE_HEAD;
            break;
        }
        case STEP_WRITE_HEAD:
            if (!write_head(h, s)) return false;
            // The cursor must be set before the state moves on, because a resumed call enters the
            // records loop directly.
            s->write_cursor = (HistoryAction*)s->actions.first;
            s->write_state = STEP_WRITE_RECORDS;
            break;
        case STEP_WRITE_RECORDS:
            while (HistoryAction* a = s->write_cursor) {
                if (history_write_action_record(h, s, a)) return false;
                if (is_pixel_type(a->type)) a->tile_row = 0;
                // The cursor moves before the pause, so the next call goes on with the following
                // record. Without a further record there is no pause and the loop just ends.
                s->write_cursor = a->next;
                if (cooperative && s->write_cursor && session_waits()) return false;
            }
            s->stream_offset = file_position(s->file);
            // The payloads go through the actions from the beginning again. The chunks in between
            // do not use the cursor.
            s->write_cursor = (HistoryAction*)s->actions.first;
            s->write_state = STEP_WRITE_CHUNKS;
            break;
        case STEP_WRITE_CHUNKS:
            if (!write_chunks(h, s)) return false;
            s->write_state = STEP_WRITE_PAYLOADS;
            break;
        case STEP_WRITE_PAYLOADS:
            while (HistoryAction* a = s->write_cursor) {
                int r = history_write_action_payload(h, s, a, cooperative);
                // On a pause the cursor stays on this action, whose own counters tell how far it
                // got.
                if (r == 0) return false;
                if (r < 0) return false; // started again
                s->write_cursor = a->next;
            }
            s->write_state = STEP_WRITE_THUMBNAILS;
            break;
        case STEP_WRITE_THUMBNAILS:
            // The step's recovery thumbnail jobs; one that fails stays and is
            // tried again from here, the step file stays open meanwhile.
            if (!history_run_thumb_jobs(h, s)) return false;
            s->write_state = STEP_WRITE_FINISH;
            break;
        case STEP_WRITE_FINISH: {
            FileObject* f = s->file;
            // Everything before the magic reaches the disk first, so that a
            // file with the magic is never missing data after a power loss.
            ErrorCode e = file_flush(f);
            if (e) return fail_and_restart(h, s, e);
            {
                // The first 16 bytes are written over in place: the magic and the payload offset.
                // Until then the file has a zero magic, so a write cut short earlier is recognised
                // as unfinished.
                u8 head[16];
                std::memcpy(head, HISTORY_STEP_MAGIC, 8);
                put64(head + 8, s->stream_offset);
                e = file_seek(f, 0, STREAM_ORIGIN_SET);
                if (!e) e = file_write(f, head, 16);
                if (!e) e = file_flush(f);
                if (!e) e = file_get_error(f);
            }
            if (e) return fail_and_restart(h, s, e);
            // The file is already closed at this point, whatever went wrong, so there is nothing
            // to resume. The step goes to the failed state and not back to the start.
            if (history_step_file_complete(h, s)) {
                notice(h, s->msg_fatal, HISTORY_ERR_DATA);
                err_sys(HISTORY_ERR_DATA);
                s->write_state = STEP_WRITE_FAILED;
                return false;
            }
            s->write_state = STEP_WRITE_DONE;
            // The write queue is changed under the task lock. The flag guards against removing a
            // step that is not linked, as one written directly may never have been queued.
            bgtask_lock();
            if (s->on_write_queue) {
                StepQueueList::remove(&h->write_queue, s);
                s->on_write_queue = 0;
            }
            bgtask_unlock();
            return true;
        }
        case STEP_WRITE_FAILED: return false;
        case STEP_WRITE_DONE: return true;
        default: return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Readers.

namespace {

struct StepHeader {
    u8 raw[STEP_HDR_SIZE];
    u64 file_size;
};

// Opens a step's ".dat" for reading with a read buffer of the given size.
ErrorCode open_for_read(CanvasHistory* h, HistorySession* s, FileObject** f, u32 buffer)
{
    wchar_t path[FILE_PATH_MAX + 8];
    if (!history_step_path(h, s, true, path, NEV_COUNTOF(path))) return STREAM_ERR_BADPATH;
    ErrorCode e = file_open(f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, path);
    if (!e && buffer) e = file_set_buffered(*f, buffer);
    if (e) file_close(f);
    return e;
}

u64 file_length(FileObject* f)
{
    u64 size = 0;
    file_get_size(f, &size);
    return size;
}

// Reads n bytes that must lie inside the file: 38 when the file is shorter.
ErrorCode read_exact(FileObject* f, void* buf, u32 n)
{
    if (!n) return 0;
    ErrorCode e = file_read(f, buf, n);
    // Clears the error kept on the file object, so that the failed read is reported through the
    // return value alone and does not show up in later calls.
    if (e) file_set_error(f, 0);
    return e;
}

// Bytes left between the position and the end of the file.
u64 remaining(FileObject* f)
{
    u64 size = file_length(f), pos = file_position(f);
    // A position past the end gives 0; a plain subtraction would wrap to a huge number and let
    // every length check pass.
    return pos < size ? size - pos : 0;
}

// Checks the header against the history and the step's file name. 0 and
// *valid false for a file that does not belong or does not fit.
ErrorCode check_header(CanvasHistory* h, HistorySession* s, const u8* hd, u64 size, bool* valid, u32* version,
                       i32* type, i32* tool)
{
    *valid = false;
    *version = hisdata_magic_version(hd + STEP_HDR_MAGIC);
    if (!*version) return 0;
    // A newer version is an error of its own, in contrast to the checks below, which merely leave
    // the file marked as not valid. history_steps_read_headers therefore stops at such a file.
    if (*version > HISTORY_STEP_VERSION) return HISTORY_ERR_NEWER_VERSION;
    if (std::memcmp(hd + STEP_HDR_UUID, h->uuid, 16) != 0) return 0;
    *type = history_session_type_find((const char*)hd + STEP_HDR_SESSION_TYPE);
    *tool = history_tool_id_find((const char*)hd + STEP_HDR_TOOL_ID);
    if (*type < 0 || *tool < 0) return 0;
    // The numbers in the header must match those from the file name, so a step file that was
    // copied or renamed to another step's name is refused.
    if (get64(hd + STEP_HDR_STEP_ID) != s->step_id || get64(hd + STEP_HDR_PARENT_ID) != s->parent_id ||
        (i64)get64(hd + STEP_HDR_SEQUENCE) != s->sequence)
        return 0;
    // The kind letter of the name fixes some types; "h" files carry none of them.
    if (s->session_type != 0) {
        if ((u32)*type != s->session_type) return 0;
    } else if (*type >= (i32)HST_MANSAVE && *type <= (i32)HST_RCVTHUMB) {
        return 0;
    }
    // Taken as 64 bits, so that doubling the name length and multiplying the count by the record
    // size cannot wrap in the tests below.
    u64 name_len = get32(hd + STEP_HDR_NAME_LENGTH);
    u64 records_start = STEP_HDR_SIZE + 2 * name_len;
    u64 payload = get64(hd + STEP_HDR_PAYLOAD_OFFSET);
    u64 count = get32(hd + STEP_HDR_ACTION_COUNT);
    // Every count and offset must fit in the file.
    if (records_start > size || payload < records_start || payload > size) return 0;
    // Each action needs at least its fixed head, which bounds the count by the space between the
    // name and the payloads. The subtraction cannot wrap because payload is at least records_start
    // here.
    if (count * STEP_REC_SIZE > payload - records_start) return 0;
    *valid = true;
    return 0;
}

} // namespace

// Fills the session from the file's header and name. A damaged or foreign file returns 0 with
// s->invalid set, so a scan can go on; errors are kept for files that cannot be opened, newer
// versions and lack of memory.
ErrorCode history_step_read_header(CanvasHistory* h, HistorySession* s)
{
    FileObject* f = nullptr;
    ErrorCode e = open_for_read(h, s, &f, 0);
    if (e) return e;
    u8 hd[STEP_HDR_SIZE];
    u64 size = file_length(f);
    bool valid = false;
    u32 version = 0;
    i32 type = 0, tool = 0;
    // A file that is too short or fails to read skips the check, leaves valid false and ends up
    // marked invalid, with no error returned.
    if (size >= STEP_HDR_SIZE && !read_exact(f, hd, STEP_HDR_SIZE))
        e = check_header(h, s, hd, size, &valid, &version, &type, &tool);
    if (!e && valid) {
        s->session_type = (u32)type;
        s->stream_offset = get64(hd + STEP_HDR_PAYLOAD_OFFSET);
        s->file_version = version;
        s->write_state = STEP_WRITE_DONE;
        s->file_complete = 1;
        s->tool_id = (u32)tool;
        s->data_size = get64(hd + STEP_HDR_DATA_SIZE);
        s->layer_before = get32(hd + STEP_HDR_LAYER_BEFORE);
        s->layer_after = get32(hd + STEP_HDR_LAYER_AFTER);
        s->has_selected = hd[STEP_HDR_HAS_SELECTED];
        s->edit_target = hd[STEP_HDR_EDIT_TARGET];
        u32 name_len = get32(hd + STEP_HDR_NAME_LENGTH);
        if (name_len) {
            wchar_t* name = (wchar_t*)mem_alloc_moderated((size_t)name_len * 2);
            if (!name)
                e = HISTORY_ERR_NOMEM;
            else if (read_exact(f, name, name_len * 2) || name[name_len - 1] != 0) {
                mem_free(name);
                valid = false;
            } else {
                // The old name is given up only after the new one was read completely.
                mem_free(s->name);
                s->name = name;
            }
        }
    }
    if (!e && !valid) s->invalid = 1;
    file_close(&f);
    return e;
}

ErrorCode history_steps_read_headers(CanvasHistory* h, ListHead* list)
{
    // Follows the scan_next links, not the list's usual next pointers. The first error ends the
    // scan, and the headers behind it stay unread.
    for (HistorySession* s = (HistorySession*)list->first; s; s = s->scan_next)
        if (ErrorCode e = history_step_read_header(h, s)) return e;
    return 0;
}

namespace {

bool tag_back(i32 v, u32* out)
{
    // The lookups return a negative number for an unknown tag; the target is then left alone and
    // the caller refuses the record.
    if (v < 0) return false;
    *out = (u32)v;
    return true;
}

// Parses the record texts into the action and converts tags back.
ErrorCode parse_record_text(HistoryAction* a, const char* text, u32 len)
{
    const HistoryActionType* t = &history_action_types[a->type];
    const HistoryTagOps* ops = history_tag_ops();
    if (!t->fields) return 0;
    // Preset so that a record with neither a tag nor a number ends up at -1 and is refused below,
    // where the zero of a fresh action would pass as attribute 0.
    if (a->type == HAT_LAYUATTR || a->type == HAT_LAYRATTR) a->fields.attr.ano = -1;
    u32 pos = 0, line = 0;
    PropertySet* set = nullptr;
    ErrorCode e = propset_read_text(&set, text, len, nullptr, &pos, &line);
    if (e) return HISTORY_ERR_DATA;
    propset_to_struct(set, t->fields, a);
    propset_free(&set);
    // Points behind the zero that ends the first set, where append_text put a second one. Without
    // a zero in the text it lies past len, and the test for a second set fails.
    u32 first_end = (u32)strnlen(text, len) + 1;
    if (is_pixel_type(a->type)) {
        u32 type = 0;
        // The tag decides when there is one. The old number in laytype is consulted only for
        // records without a tag, and a record with neither is refused.
        bool ok = (a->fields.pixel.laytkey && tag_back(ops->tag_to_layer_type(a->fields.pixel.laytkey), &type)) ||
                  (!a->fields.pixel.laytkey && a->fields.pixel.laytype &&
                   tag_back(ops->old_layer_type(a->fields.pixel.laytype), &type));
        if (!ok) return HISTORY_ERR_DATA;
        a->fields.pixel.laytkey = type;
        // Later code picks the pixel format by this number, and only 0 to 2 have one.
        if (a->fields.pixel.coltype > 2) return HISTORY_ERR_DATA;
    } else if (a->type == HAT_CVSAVE) {
        if (!tag_back(ops->tag_to_effect_color(a->fields.cvsave.effcolkey), &a->fields.cvsave.effcolkey))
            return HISTORY_ERR_DATA;
    } else if (is_desc_type(a->type)) {
        if (!tag_back(ops->tag_to_layer_type(a->fields.desc.laytkey), &a->fields.desc.laytkey) ||
            !tag_back(ops->tag_to_blend(a->fields.desc.blendkey), &a->fields.desc.blendkey))
            return HISTORY_ERR_DATA;
        // Depends on laytkey having been converted just above, since the second schema is looked
        // up by the internal layer type.
        if (const RecordSchema* second = history_layer_desc_second(a->fields.desc.laytkey)) {
            // A missing anti-alias key means anti-aliased.
            if (a->fields.desc.laytkey == 8) a->fields.desc.second.text.aaf = 1;
            if (first_end < len && text[first_end]) {
                PropertySet* s2 = nullptr;
                u32 p2 = first_end;
                if (propset_read_text(&s2, text, len, nullptr, &p2, &line)) return HISTORY_ERR_DATA;
                propset_to_struct(s2, second, a);
                propset_free(&s2);
            }
        }
    } else if (a->type == HAT_LAYUATTR || a->type == HAT_LAYRATTR) {
        i32 attr;
        if (a->fields.attr.attrkey) {
            attr = ops->tag_to_attr(a->fields.attr.attrkey);
        } else {
            attr = a->fields.attr.ano;
        }
        if (attr < 0 || attr >= 23) return HISTORY_ERR_DATA;
        // The appliers take the index from "ano", which a record carrying
        // the tag leaves at -1: without it an attribute step read back from
        // its file (a restore's redo, an undo past the memory) changed
        // nothing.
        a->fields.attr.attrkey = (u32)attr;
        a->fields.attr.ano = attr;
    } else if (a->type == HAT_LAYUEFF || a->type == HAT_LAYREFF) {
        if (!tag_back(ops->tag_to_effect(a->fields.effect.effkey), &a->fields.effect.effkey))
            return HISTORY_ERR_DATA;
    }
    return 0;
}

// Doubles the smallest sector size until it reaches the capacity or the upper limit, so a capacity
// one byte over the minimum gets twice the minimum. A payload beyond the limit is spread over
// several sectors.
u32 sector_for(u64 capacity)
{
    u32 s = MEMSTREAM_SECTOR_MIN;
    while (s < capacity && s < MEMSTREAM_SECTOR_MAX) s <<= 1;
    return s;
}

} // namespace

// Reads one record into a new action and appends it to the session. The action joins the list only
// after all checks, so a refused record leaves the list as it was. The payload itself is not read
// here, only its length.
ErrorCode history_action_read_record(HistorySession* s, FileObject* f)
{
    u8 head[STEP_REC_SIZE];
    if (ErrorCode e = read_exact(f, head, STEP_REC_SIZE)) return e;
    i32 type = history_action_type_find((const char*)head + STEP_REC_TYPE);
    if (type < 0) return HISTORY_ERR_DATA;
    u32 text_len = get32(head + STEP_REC_TEXT_LENGTH);
    u32 capacity = get32(head + STEP_REC_CAPACITY);
    u64 payload_len = get64(head + STEP_REC_PAYLOAD_LENGTH);
    // The first limit keeps the text inside the work buffer, the second keeps a damaged length
    // from reading past the file.
    if (text_len > STEP_TEXT_MAX || text_len > remaining(f)) return HISTORY_ERR_DATA;
    // A payload must fit in the file and needs a stream to go to.
    if (payload_len > file_length(f) || (payload_len && !capacity)) return HISTORY_ERR_DATA;
    HistoryAction* a = (HistoryAction*)mem_alloc_moderated_zero(sizeof(HistoryAction));
    if (!a) return HISTORY_ERR_NOMEM;
    a->type = (u32)type;
    a->payload_capacity = capacity;
    a->payload_len = payload_len;
    a->props_before = get64(head + STEP_REC_PROPS_BEFORE);
    a->content_before = get64(head + STEP_REC_CONTENT_BEFORE);
    a->props_after = get64(head + STEP_REC_PROPS_AFTER);
    a->content_after = get64(head + STEP_REC_CONTENT_AFTER);
    HistoryWorkBuffers* w = history_work_take();
    ErrorCode e = w ? 0 : HISTORY_ERR_NOMEM;
    if (!e) {
        char* text = (char*)w->bytes;
        e = read_exact(f, text, text_len);
        if (!e) {
            // The work buffer still holds bytes of its last use, so the text is closed with zeros.
            // The buffer therefore needs 16 bytes beyond STEP_TEXT_MAX.
            std::memset(text + text_len, 0, 16);
            e = parse_record_text(a, text, text_len);
        }
        history_work_give(w);
    }
    if (!e && is_pixel_type(a->type)) {
        Rect t = snapshot_tile_rect(&a->modrc);
        // The same limits as in tile_snapshot_make, tested early so that bad columns are reported
        // as damaged data and not later as lack of memory. It also ensures that history_tiles_read
        // gets a row count that is not negative.
        if (a->modrcf && (t.left < SHRT_MIN || t.right > SHRT_MAX + 1 || t.right < t.left || t.bottom < t.top))
            e = HISTORY_ERR_DATA;
        // Layer grids lie in their canvas's work area, half the largest
        // canvas either side of its centre: a rectangle past the widest one
        // is damage, refused before a row of it is made.
        const Rect& m = a->modrc;
        const i32 lo = -(CANVAS_SIZE_MAX / 2) - 32, hi = CANVAS_SIZE_MAX;
        if (a->modrcf && (m.left < lo || m.top < lo || m.right > hi || m.bottom > hi)) e = HISTORY_ERR_DATA;
    }
    if (e) {
        history_action_free(a);
        return e;
    }
    list_append(&s->actions, a);
    return 0;
}

// Reads tagged chunks up to the start of the payloads. Fewer than 8 bytes left there cannot hold a
// chunk head and are ignored.
ErrorCode history_step_read_chunks(HistorySession* s, FileObject* f)
{
    for (;;) {
        u64 pos = file_position(f);
        if (pos >= s->stream_offset || s->stream_offset - pos < 8) return 0;
        u8 head[8];
        if (ErrorCode e = read_exact(f, head, 8)) return e;
        u32 size = get32(head + 4);
        if (size > s->stream_offset - pos - 8) return HISTORY_ERR_DATA;
        if (std::memcmp(head, SELS_TAG, 4) == 0) {
            // A chunk of exactly 8 bytes is taken as the single record, even if the writer made it
            // from a list with one entry. Other sizes must be whole records of 8 bytes and replace
            // the list.
            if (size == 8) {
                if (ErrorCode e = read_exact(f, s->sel_single, 8)) return e;
            } else {
                if (size % 8) return HISTORY_ERR_DATA;
                memstream_destroy(&s->sel_records);
                s->sel_records = memstream_create(256, true);
                if (!s->sel_records) return HISTORY_ERR_NOMEM;
                SectorMemoryStream* ms = s->sel_records;
                u64 got = 0;
                if (ErrorCode e = memstream_fill_from_file(ms, f, size, &got)) return e;
                if (got != size) return HISTORY_ERR_EOF;
            }
        }
        // Goes to the end given by the chunk's own size, which passes over chunks with an unknown
        // tag and leaves the position right for the next head.
        if (ErrorCode e = file_seek(f, (i64)(pos + 8 + size), STREAM_ORIGIN_SET)) return e;
    }
}

// Reads an action's tile stream into a new snapshot of coded entries, checking each record before
// it is used. The deltas are not decoded here; they are put in snap_swap with the coded flag set.
// The action's fields must come from its record, since they give the rectangle and the pixel
// format.
ErrorCode history_tiles_read(FileObject* f, HistorySession* s, HistoryAction* a, ProgressRecord* progress)
{
    const PixelFormat* pf = action_format(a);
    if (!pf) return HISTORY_ERR_DATA;
    if (!a->modrcf) return 0; // nothing recorded
    Rect tiles = snapshot_tile_rect(&a->modrc);
    // Each row takes at least its four end bytes: a rectangle the file
    // cannot hold is damage, found before anything is allocated for it.
    u64 rows = (u64)(tiles.bottom - tiles.top);
    // Ten rows need 40 bytes at the least, so a smaller remainder is refused at once.
    if (rows * 4 > remaining(f)) return HISTORY_ERR_EOF;
    TileSnapshot* snap = tile_snapshot_create(a, false);
    if (!snap) return HISTORY_ERR_NOMEM;
    i32 workers = (i32)job_worker_count();
    if (workers < 1) workers = 1;
    const u32 bpp = pf->bytes_per_pixel;
    const u32 max_code = tile_code_max_bytes(pf->channels);
    ErrorCode e = 0;
    for (i32 r = 0; !e && r < (i32)rows; r++) {
        // tile_snapshot_free computes the same owner for the row, so each block goes back to the
        // pool it came from.
        u32 owner = (u32)job_stripe_owner(workers, snap->first_row + r);
        i32 last_column = INT_MIN;
        for (;;) {
            u8 rec[4];
            if ((e = read_exact(f, rec, 4))) break;
            if (rec[0] == STEP_TILE_END) {
                if (rec[1] || rec[2] || rec[3]) e = HISTORY_ERR_DATA;
                break;
            }
            SnapshotEntry en{};
            // The file's kind byte is used as the entry's kind, so the STEP_TILE values must agree
            // with the SNAP_DELTA ones, by which snapshot_entry_free_code decides what to free.
            en.kind = rec[0];
            en.state = rec[1];
            std::memcpy(&en.column, rec + 2, 2);
            // Columns inside the rectangle, each once, in order; states that
            // the kind can have.
            u32 after_state = en.state & 3, before_state = (en.state >> 2) & 3;
            bool any_block = (after_state & TILE_BLOCK) || (before_state & TILE_BLOCK);
            if (en.column < snap->first_column || en.column >= snap->end_column || en.column <= last_column ||
                (en.state & 0xf0) || after_state == 3 || before_state == 3 ||
                (en.kind == STEP_TILE_PIXEL && any_block) || (en.kind == STEP_TILE_CODED && !any_block) ||
                (en.kind != STEP_TILE_PIXEL && en.kind != STEP_TILE_CODED)) {
                e = HISTORY_ERR_DATA;
                break;
            }
            last_column = en.column;
            if (en.kind == STEP_TILE_PIXEL) {
                // Fills only the first bytes of the value; the rest stays zero from the
                // initialisation of the entry.
                if ((e = read_exact(f, &en.content.value, bpp))) break;
                if (progress) progress_add(progress, (i64)bpp);
            } else {
                u8 l[2];
                if ((e = read_exact(f, l, 2))) break;
                u32 n = get16(l);
                // The bound depends on the number of channels and protects the decoder from
                // lengths that no tile can produce. An empty code is refused as well.
                if (n == 0 || n > max_code) {
                    e = HISTORY_ERR_DATA;
                    break;
                }
                if (n > remaining(f)) {
                    e = HISTORY_ERR_EOF;
                    break;
                }
                // Some codes are longer than the tile they describe and do not fit a tile block.
                // For one 16-bit channel a tile has 32 * 32 * 2 = 2048 bytes, so a code of 2049
                // goes to the heap, and the kind records which way to free it.
                if (n > pf->bytes_per_tile) {
                    en.kind = SNAP_DELTA_HEAP;
                    en.content.code = (u8*)mem_alloc(n);
                } else {
                    en.content.code = (u8*)pf->tile_alloc(owner);
                }
                if (!en.content.code) {
                    e = HISTORY_ERR_NOMEM;
                    break;
                }
                en.code_length = (u16)n;
                if (!e) e = read_exact(f, en.content.code, n);
                if (!e && tile_snapshot_append(snap, r, &en)) e = HISTORY_ERR_NOMEM;
                // Until the append succeeds the buffer belongs to this entry alone and is not
                // reached by tile_snapshot_free, so it is freed here.
                if (e) {
                    snapshot_entry_free_code(&en, pf, owner);
                    break;
                }
                if (progress) progress_add(progress, (i64)(pf->bytes_per_tile - pf->bytes_per_tile / 4 / workers));
                continue;
            }
            if (tile_snapshot_append(snap, r, &en)) e = HISTORY_ERR_NOMEM;
        }
    }
    if (e) {
        tile_snapshot_free(&snap);
        return e;
    }
    // A snapshot from an earlier load is released first, and only now that the new one is
    // complete.
    tile_snapshot_free(&a->snap_swap);
    a->snap_swap = snap;
    a->coded = 1;
    return 0;
}

ErrorCode history_action_read_payload(FileObject* f, HistorySession* s, HistoryAction* a, ProgressRecord* progress)
{
    if (a->payload_capacity) {
        // Compared with what is left of the file before the stream is made, so a damaged length
        // costs no memory.
        if (a->payload_len > remaining(f)) return HISTORY_ERR_EOF;
        // Frees the stream of an earlier load, so reading the same step again does not leak it.
        memstream_destroy(&a->payload);
        a->payload = memstream_create(sector_for(a->payload_capacity), true);
        if (!a->payload) return HISTORY_ERR_NOMEM;
        u64 got = 0;
        ErrorCode e = memstream_fill_from_file(a->payload, f, a->payload_len, &got);
        if (!e && got != a->payload_len) e = HISTORY_ERR_EOF;
        if (e) {
            memstream_destroy(&a->payload);
            return e;
        }
        memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
        if (progress) progress_add(progress, (i64)a->payload_len);
    }
    if (is_pixel_type(a->type)) return history_tiles_read(f, s, a, progress);
    if (a->type == HAT_CVSAVE) {
        // A count of zero still has two bytes in the file, as the writer puts out two empty arrays
        // of one byte; reading them keeps the position right for the next action.
        u32 n = a->fields.cvsave.bitscb ? a->fields.cvsave.bitscb : 1;
        if (2ull * n > remaining(f)) return HISTORY_ERR_EOF;
        mem_free(a->cvsave_bits);
        a->cvsave_bits = (u8*)mem_alloc_moderated(2 * (size_t)n);
        if (!a->cvsave_bits) return HISTORY_ERR_NOMEM;
        a->cvsave_bits_size = 2 * n;
        return read_exact(f, a->cvsave_bits, 2 * n);
    }
    return 0;
}

namespace {

// Header again (the file may have changed since the scan), name skipped,
// records, chunks. Leaves the file at the payload section.
ErrorCode read_records_from(CanvasHistory* h, HistorySession* s, FileObject* f)
{
    u8 hd[STEP_HDR_SIZE];
    u64 size = file_length(f);
    if (size < STEP_HDR_SIZE) return HISTORY_ERR_EOF;
    if (ErrorCode e = read_exact(f, hd, STEP_HDR_SIZE)) return e;
    bool valid;
    u32 version;
    i32 type, tool;
    u32 expected = s->session_type;
    // Checked against the type the scan found.
    if (ErrorCode e = check_header(h, s, hd, size, &valid, &version, &type, &tool)) return e;
    // For an 'h' file check_header can compare only when the scan has already stored a type, so a
    // file whose type changed since then is refused here.
    if (!valid || (expected && (u32)type != expected)) return HISTORY_ERR_DATA;
    s->stream_offset = get64(hd + STEP_HDR_PAYLOAD_OFFSET);
    // Skips the name, which is stored in units of two bytes; the scan has already read it.
    if (ErrorCode e = file_seek(f, STEP_HDR_SIZE + 2 * (i64)get32(hd + STEP_HDR_NAME_LENGTH), STREAM_ORIGIN_SET))
        return e;
    u32 count = get32(hd + STEP_HDR_ACTION_COUNT);
    for (u32 i = 0; i < count; i++) {
        if (ErrorCode e = history_action_read_record(s, f)) return e;
        // A record that runs into the payload section shows that the lengths do not agree, and
        // reading on would take payload bytes for records.
        if (file_position(f) > s->stream_offset) return HISTORY_ERR_DATA;
    }
    return history_step_read_chunks(s, f);
}

void drop_actions(HistorySession* s)
{
    // Takes the first action until none is left. Each is unlinked before it is freed, so the list
    // stays usable throughout.
    while (HistoryAction* a = (HistoryAction*)s->actions.first) {
        list_remove(&s->actions, a);
        history_action_free(a);
    }
}

ErrorCode read_payloads_from(HistorySession* s, FileObject* f, ProgressRecord* progress)
{
    // Payloads have no index: each one begins where the last ended, so they are read in list order
    // from the stored offset, and one wrong length would shift all that follow.
    if (ErrorCode e = file_seek(f, (i64)s->stream_offset, STREAM_ORIGIN_SET)) return e;
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
        if (ErrorCode e = history_action_read_payload(f, s, a, progress)) return e;
    // Reached only when every payload was read, so the flag is not set for a partly loaded step.
    s->loaded = 1;
    return 0;
}

} // namespace

ErrorCode history_step_read_records(CanvasHistory* h, HistorySession* s)
{
    FileObject* f = nullptr;
    ErrorCode e = open_for_read(h, s, &f, 4096);
    if (e) return e;
    // Actions from an earlier read are dropped first, as records are appended and would otherwise
    // appear twice. On failure the list is emptied, so the caller sees all records or none.
    drop_actions(s);
    e = read_records_from(h, s, f);
    if (e) drop_actions(s);
    file_close(&f);
    return e;
}

// Needs the records in the session, since it walks their actions. On failure the actions stay in
// the list, some perhaps with their data, and the loaded flag is not set here.
ErrorCode history_step_read_payloads(CanvasHistory* h, HistorySession* s, ProgressRecord* progress)
{
    FileObject* f = nullptr;
    ErrorCode e = open_for_read(h, s, &f, 65536);
    if (e) return e;
    e = read_payloads_from(s, f, progress);
    file_close(&f);
    return e;
}

// Does both parts through one open file, so records and payloads come from the same file even if
// the name is given to another in between. On failure all actions are dropped, including those
// already complete.
ErrorCode history_step_read_all(CanvasHistory* h, HistorySession* s, ProgressRecord* progress)
{
    FileObject* f = nullptr;
    ErrorCode e = open_for_read(h, s, &f, 4096);
    if (e) return e;
    drop_actions(s);
    e = read_records_from(h, s, f);
    if (!e) e = read_payloads_from(s, f, progress);
    if (e) drop_actions(s);
    file_close(&f);
    return e;
}
