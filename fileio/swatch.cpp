// Swatch sets and their files.
#include "fileio/swatch.h"

#include <cstring>

#include "brush/asset.h"
#include "document/session.h"
#include "fileio/backup.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "foundation/err.h"
#include "foundation/setfile.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"

// Keeps palettes of colour cells in memory, turns them into file images and back, and ties them to
// the items that own them. Selecting an item without data runs a load on the session thread, which
// reads the main file, then the one under "bak", and a reply hands the set to the item and makes
// it current. A save rotates the backup before it writes, and the set's restored flag carries the
// outcome of a load or a failed save into the next rotation. Imports build a temporary set and
// write it through the same writer. The paths are built from one shared folder, so it must be set
// first.
SwatchHooks swatch_hooks;
SwatchSet* swatch_current = nullptr;
u32 swatch_current_id = 0;
i32 swatch_current_index = -1;

namespace {

// Load, save and imports build their paths from this, so swatch_set_folder has to run before them.
wchar_t g_folder[FILE_JOB_PATH_MAX];

// The header: the signature, then these fields (bytes from the start).
constexpr u32 kHeader = 32;
// The byte lengths of the slot list and of the name list, each with its ending zero word. The
// parser does not use them: it walks both lists to their zero words.
constexpr u32 kSlotBytesAt = 16;
constexpr u32 kNameBytesAt = 20;
constexpr u32 kModeAt = 24;
constexpr u32 kScrollAt = 26;
constexpr u32 kCountAt = 28;
// The set's capacity where the count does not give it (0: it does). Files of
// earlier writers hold 0 here, and their readers skip the field, so files
// go both ways between them.
constexpr u32 kCapacityAt = 30;

void put16(u8* p, u32 at, u32 v)
{
    const u16 w = (u16)v;
    memcpy(p + at, &w, 2);
}
void put32(u8* p, u32 at, u32 v) { memcpy(p + at, &v, 4); }
// The index counts 16-bit words, not bytes, so byte offsets such as kModeAt are halved by the
// caller. The memcpy makes the read independent of the buffer's alignment.
u16 word(const u8* p, u32 index)
{
    u16 w;
    memcpy(&w, p + 2 * (size_t)index, 2);
    return w;
}

bool is_digit(u8 c) { return c >= '0' && c <= '9'; }

// The parse's failures: every one leaves the set empty.
ErrorCode parse_fail(SwatchSet* set, ErrorCode code, const wchar_t* log)
{
    if (log) err_inv(L"%s", log);
    // 72 slots in mode 0 is also what swatch_load starts with. The reset can itself run out of
    // memory; its result is dropped here so that the caller gets the code of the parse failure.
    swatch_set_reset(set, SWATCH_DEFAULT_CAPACITY, 0);
    return code;
}

const wchar_t* kOverrun = L"The read pointer overrun.";
const wchar_t* kIndexOverrun = L"The slot index overrun.";

// The 256 KB scratch buffer of the calling thread, or one of our own for a
// thread without it (freed by the guard).
struct ScratchBuffer {
    u8* p = nullptr;
    bool owned = false;
    ScratchBuffer()
    {
        p = (u8*)tls_context()->tls_scratch;
        if (!p) {
            // This may fail and leave p null, so a user of the buffer tests p before the first
            // access.
            p = (u8*)mem_alloc(SWATCH_READ_MAX);
            owned = true;
        }
    }
    ~ScratchBuffer()
    {
        if (owned) mem_free(p);
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
};

// The failures that let a load turn to the safety copy: a missing file, a broken one, or one with
// a foreign signature. Others, such as Error_FioSwatNewVer or a refused access, end the load and
// leave both files as they are.
bool fallback_code(ErrorCode e) { return e == ERROR_FILE_NOT_FOUND || e == FILE_ERR_BROKEN || e == Error_FioSwatSignature; }

// The name of an item: its path after the last backslash.
const wchar_t* item_name(const AssetItem* item)
{
    const wchar_t* s = wcsrchr(item->path, L'\\');
    return s ? s + 1 : item->path;
}

void report(const wchar_t* path, ErrorCode code)
{
    data_file_error_reply(nullptr, path, code);
}

} // namespace

void swatch_mode_grid(i32 mode, i32* columns, i32* rows)
{
    static const i32 grid[3][2] = {{12, 6}, {14, 7}, {16, 8}};
    // An unknown mode falls back to the 12 x 6 grid, so a mode taken from a file never indexes
    // outside the table.
    const i32 m = mode == 1 || mode == 2 ? mode : 0;
    *columns = grid[m][0];
    *rows = grid[m][1];
}

// A capacity a file may name for its count and mode: every stored slot
// inside it, at least the mode's grid and below the limit.
static bool stored_capacity_fits(i32 mode, i32 count, i32 capacity)
{
    i32 c, r;
    swatch_mode_grid(mode, &c, &r);
    return capacity >= count && capacity >= r * c && capacity < SWATCH_CAPACITY_LIMIT;
}

// Rounds up in steps of two rows, then adds one more step as room to grow. In mode 0 (12 columns,
// steps of 24) a count of 73 becomes 96, then 120; a count of 0 gives the minimum grid, 72. The
// result can pass the limit: 7990 becomes 7992, then 8016, so callers must compare it with
// SWATCH_CAPACITY_LIMIT.
i32 swatch_capacity_for(i32 mode, i32 count)
{
    i32 c, r;
    swatch_mode_grid(mode, &c, &r);
    i32 cap = 0;
    if (count > 0) {
        cap = (count + 2 * c - 1) / (2 * c) * (2 * c);
        if (cap < SWATCH_CAPACITY_LIMIT) cap += 2 * c;
    }
    return cap > r * c ? cap : r * c;
}

SwatchSet* swatch_set_create(i32 capacity, i32 mode)
{
    if (capacity < 0) return nullptr;
    auto* set = (SwatchSet*)mem_alloc_zero(sizeof(SwatchSet));
    if (!set) return nullptr;
    // A capacity of 0 still gets one element, so a null result means only that memory ran out. The
    // zeroed array marks each cell empty, which clear, clone and free rely on.
    set->slots = (SwatchSlot**)mem_alloc_zero(sizeof(SwatchSlot*) * (size_t)(capacity ? capacity : 1));
    if (!set->slots) {
        mem_free(set);
        return nullptr;
    }
    set->capacity = capacity;
    set->mode = mode;
    return set;
}

void swatch_set_clear(SwatchSet* set)
{
    if (!set) return;
    // The slots go but the array and the capacity stay, so the set can be filled again.
    for (i32 i = 0; i < set->capacity; ++i) mem_free_clear(&set->slots[i]);
}

// Empties the set first, so the old slots are gone even when the new array cannot be had; the old
// array, capacity and mode remain then. An equal capacity needs no allocation and cannot fail. The
// scroll and the restored and modified flags are not touched. The set must not be null.
ErrorCode swatch_set_reset(SwatchSet* set, i32 capacity, i32 mode)
{
    swatch_set_clear(set);
    if (capacity != set->capacity) {
        auto* slots = (SwatchSlot**)mem_alloc_zero(sizeof(SwatchSlot*) * (size_t)(capacity > 0 ? capacity : 1));
        if (!slots) return Error_Memory;
        mem_free(set->slots);
        set->slots = slots;
        set->capacity = capacity;
    }
    set->mode = mode;
    return 0;
}

void swatch_set_free(SwatchSet** var)
{
    SwatchSet* set = *var;
    if (!set) return;
    swatch_set_clear(set);
    mem_free(set->slots);
    mem_free(set);
    *var = nullptr;
}

// Replaces the cell with a fresh zeroed slot, so a name the old one had is lost and pointers to it
// become invalid. The set owns the result.
SwatchSlot* swatch_slot_put(SwatchSet* set, i32 index, u16 c0, u16 c1, u16 c2, u16 c3, u16 kind)
{
    if (!set || index < 0 || index >= set->capacity) return nullptr;
    auto* s = (SwatchSlot*)mem_alloc_zero(sizeof(SwatchSlot));
    if (!s) return nullptr;
    s->c0 = c0;
    s->c1 = c1;
    s->c2 = c2;
    s->c3 = c3;
    s->kind = kind;
    // The old slot is freed only once the new one exists, so a failed allocation leaves the cell
    // as it was.
    mem_free(set->slots[index]);
    set->slots[index] = s;
    return s;
}

SwatchSet* swatch_set_clone(const SwatchSet* set)
{
    if (!set) return nullptr;
    SwatchSet* copy = swatch_set_create(set->capacity, set->mode);
    if (!copy) return nullptr;
    // The restored and modified flags are not carried over: the copy starts with both 0.
    copy->scroll = set->scroll;
    for (i32 i = 0; i < set->capacity; ++i) {
        if (!set->slots[i]) continue;
        copy->slots[i] = (SwatchSlot*)mem_alloc(sizeof(SwatchSlot));
        if (!copy->slots[i]) {
            swatch_set_free(&copy);
            return nullptr;
        }
        *copy->slots[i] = *set->slots[i];
    }
    return copy;
}

// Lays out the 32-byte header, one 12-byte record for each used slot, a zero word, then the name
// records and another zero word. Two colours, one of them named "Red", take 32 + (2 * 12 + 2) + (4
// + 6 + 2) = 70 bytes. Empty cells take no space because each record carries its index.
u32 swatch_format(const SwatchSet* set, u8* p, u32 capacity)
{
    const u32 limit = capacity < SWATCH_FILE_LIMIT - 1 ? capacity : SWATCH_FILE_LIMIT - 1;
    // The smallest image, that of an empty set, is the header and the two ending words.
    if (limit < kHeader + 4) return 0;
    // The count is the index of the last used cell plus one, not the number of used cells: a lone
    // colour in cell 40 gives 41.
    i32 count = set->capacity;
    while (count > 0 && !set->slots[count - 1]) --count;
    memcpy(p, SWATCH_MAGIC, 16);
    // The fields from here on fill all of the header after the signature. That matters because the
    // buffer may be scratch memory with older contents.
    put16(p, kModeAt, (u32)set->mode);
    // Only whole positions are kept: a scroll of 12.75 is stored as 12.
    put16(p, kScrollAt, (u32)(i32)set->scroll);
    put16(p, kCountAt, (u32)count);
    // A first-generation palette keeps its cells without the spare rows the
    // count would add; any set read back has the cells it was written with.
    const i32 counted = swatch_capacity_for(set->mode, count);
    // For example, an imported palette with all 1024 colours used has 1032 cells, while its count
    // would give 1056, so 1032 is named. When both agree, 0 is written.
    i32 named = set->capacity != counted && stored_capacity_fits(set->mode, count, set->capacity) ? set->capacity : 0;
    // A set beyond the limit (not fitted yet) whose count's capacity the
    // reader refuses: the largest capacity a file may name holds its cells
    // when any does; otherwise no file could be read back.
    if (!named && counted >= SWATCH_CAPACITY_LIMIT) {
        if (!stored_capacity_fits(set->mode, count, SWATCH_CAPACITY_LIMIT - 1)) return 0;
        // In mode 0, a set of 8016 cells whose last used one is 7989 has a count of 7990. That
        // count leads back to 8016, which the reader refuses, so 7999 is named.
        named = SWATCH_CAPACITY_LIMIT - 1;
    }
    put16(p, kCapacityAt, (u32)named);
    u32 at = kHeader;
    for (i32 i = 0; i < count; ++i) {
        const SwatchSlot* s = set->slots[i];
        if (!s) continue;
        // The 2 bytes beyond the record are for the zero word that ends the slot list.
        if (at + 12 + 2 > limit) return 0;
        const u16 rec[6] = {s->kind, (u16)i, s->c0, s->c1, s->c2, s->c3};
        memcpy(p + at, rec, 12);
        at += 12;
    }
    put16(p, at, 0);
    at += 2;
    put32(p, kSlotBytesAt, at - kHeader);
    const u32 names = at;
    for (i32 i = 0; i < count; ++i) {
        const SwatchSlot* s = set->slots[i];
        if (!s || !s->name[0]) continue;
        // The length is in characters, at most 50, and no terminating null is stored. An empty
        // name is left out above because a length of 0 would end the list for the reader.
        const u32 n = (u32)wcsnlen(s->name, SWATCH_NAME_MAX);
        if (at + 4 + 2 * n + 2 > limit) return 0;
        put16(p, at, n);
        put16(p, at + 2, (u32)i);
        memcpy(p + at + 4, s->name, 2 * (size_t)n);
        at += 4 + 2 * n;
    }
    put16(p, at, 0);
    at += 2;
    put32(p, kNameBytesAt, at - names);
    return at;
}

ErrorCode swatch_write(const SwatchSet* set, const wchar_t* path, const u64* creation_time)
{
    if (!set) return 0;
    ScratchBuffer buf;
    if (!buf.p) return Error_Memory;
    // The image is complete before the file is opened, since CREATE_ALWAYS empties an existing
    // file. A set that is too large therefore leaves the old file untouched.
    const u32 size = swatch_format(set, buf.p, SWATCH_READ_MAX);
    if (!size) return ERROR_FILE_TOO_LARGE;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, FILE_SHARE_READ, CREATE_ALWAYS, 0, path);
    if (e) return e;
    e = file_write(f, buf.p, size);
    if (!e && creation_time) {
        // The 64-bit time is split into its low and high halves. Only the creation time is given;
        // the other two times are passed as null.
        const FILETIME t = {(DWORD)*creation_time, (DWORD)(*creation_time >> 32)};
        e = file_set_times(f, &t, nullptr, nullptr);
    }
    // The file is closed after a failed write too. The first error wins, and a failure of the
    // close alone still counts as a failed write.
    const ErrorCode closed = file_close(&f);
    return e ? e : closed;
}

// Walks the data as 16-bit words with "at" as the position, and checks it against w before each
// read. An odd last byte is ignored. With with_names false it stops after the slot list, so damage
// in the names goes unnoticed.
ErrorCode swatch_parse(SwatchSet* set, const void* data, u32 size, bool with_names)
{
    const u8* p = (const u8*)data;
    const u32 w = size / 2;
    // The signature comparisons below read up to 16 bytes, so this test has to come first.
    if (size < 16) return parse_fail(set, FILE_ERR_BROKEN, L"Swatch data file too small.");
    u32 version;
    if (memcmp(p, "NEV-SWATCH-TYPE", 15) == 0) {
        if (!is_digit(p[15])) return parse_fail(set, FILE_ERR_BROKEN, L"Signature error.");
        version = p[15] - '0';
    } else {
        if (memcmp(p, "NEV-SWATCH-REV", 14) != 0)
            return parse_fail(set, Error_FioSwatSignature, L"Unknown signature.");
        if (!is_digit(p[14]) || !is_digit(p[15])) return parse_fail(set, FILE_ERR_BROKEN, L"Signature error.");
        // This form ends in two digits, the other in one: "REV07" gives version 7, "TYPE7" as
        // well. Both must give 0 to be read.
        version = (p[14] - '0') * 10u + (p[15] - '0');
    }
    if (version != 0) return parse_fail(set, Error_FioSwatNewVer, nullptr);
    // The header words past the signature must be there to be read.
    if (w < 16) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
    // Read as signed, so 0xFFFF becomes -1. The set keeps such a value, and the grid treats it as
    // mode 0.
    const i32 mode = (i16)word(p, kModeAt / 2);
    const i32 count = word(p, kCountAt / 2);
    // A capacity the file names but cannot hold its slots in is not the
    // writer's: the count decides, as it did before the field was used. One
    // it can hold decides even where the count's would pass the limit (a
    // set near the limit with its last cell used): the writer made it so.
    const i32 stored = word(p, kCapacityAt / 2);
    // In mode 0 a count of 7990 alone would give 8016 and be refused below; a stored 7992 holds
    // the cells and is taken. A stored 7900 cannot hold them, so the count decides.
    const i32 capacity =
        stored && stored_capacity_fits(mode, count, stored) ? stored : swatch_capacity_for(mode, count);
    if (capacity >= SWATCH_CAPACITY_LIMIT)
        return parse_fail(set, FILE_ERR_BROKEN, L"The number of swatch slots is too big.");
    // Earlier contents are dropped here, and the array gets its final size before any slot is
    // placed.
    if (ErrorCode e = swatch_set_reset(set, capacity, mode)) return e;
    set->scroll = word(p, kScrollAt / 2);
    if (w <= 16) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
    u32 at = 16;
    for (;;) {
        if (at >= w) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
        const u16 kind = word(p, at);
        if (kind == 0) {
            ++at;
            break;
        }
        if (at + 6 > w) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
        if (kind == 1) {
            const u16 index = word(p, at + 1);
            // Checked before the put, so a null from swatch_slot_put can only mean that memory ran
            // out.
            if (index >= capacity) return parse_fail(set, FILE_ERR_BROKEN, kIndexOverrun);
            if (!swatch_slot_put(set, index, word(p, at + 2), word(p, at + 3), word(p, at + 4), word(p, at + 5), 1))
                return parse_fail(set, Error_Memory, nullptr);
        }
        // Records of a kind other than 1 are stepped over without a slot, their six words being
        // the same size.
        at += 6;
    }
    if (!with_names) return 0;
    for (;;) {
        if (at >= w) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
        const u32 length = word(p, at);
        if (length == 0) return 0;
        if (at + 1 >= w) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
        const u16 index = word(p, at + 1);
        if (at + 2 + length > w) return parse_fail(set, FILE_ERR_BROKEN, kOverrun);
        if (index >= capacity) return parse_fail(set, FILE_ERR_BROKEN, kIndexOverrun);
        // A name for a cell without a slot is skipped, as can happen when the slot's record had
        // another kind.
        if (SwatchSlot* s = set->slots[index]) {
            // A longer name is cut to 50 characters, which leaves the last element for the null.
            // The position still moves on by the full stored length, or the next record would be
            // read from inside this name.
            const u32 n = length < SWATCH_NAME_MAX ? length : SWATCH_NAME_MAX;
            memcpy(s->name, p + 2 * (size_t)(at + 2), 2 * (size_t)n);
            s->name[n] = 0;
        }
        at += 2 + length;
    }
}

ErrorCode swatch_read(SwatchSet* set, const wchar_t* path)
{
    ScratchBuffer buf;
    if (!buf.p) return Error_Memory;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, path);
    u32 got = 0;
    if (!e) e = file_read_some(f, buf.p, SWATCH_READ_MAX, &got);
    file_close(&f);
    // The buffer is 16 bytes larger than the limit, so a file that is too big shows itself in the
    // number of bytes read, without asking for its size.
    if (!e && got >= SWATCH_FILE_LIMIT) {
        err_inv(L"Swatch data file too big.");
        e = FILE_ERR_BROKEN;
    }
    if (e) {
        swatch_set_reset(set, SWATCH_DEFAULT_CAPACITY, 0);
        return e;
    }
    return swatch_parse(set, buf.p, got, true);
}

void swatch_set_folder(const wchar_t* folder) { wsb_copy(g_folder, FILE_JOB_PATH_MAX, folder ? folder : L""); }
const wchar_t* swatch_folder() { return g_folder; }

// ---- load and save on the session thread ----

int swatch_load(FileJob* job, const wchar_t* name)
{
    SwatchSet* set = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
    wchar_t main_path[FILE_JOB_PATH_MAX];
    wsb_format(main_path, FILE_JOB_PATH_MAX, L"%s\\%s.nevswat", g_folder, name);
    if (!set) {
        if (swatch_hooks.error_box) swatch_hooks.error_box(Errdsc_AddAssetSwat, Error_Memory, main_path);
        return -1;
    }
    job->asset_data = set;
    wsb_copy(job->path, FILE_JOB_PATH_MAX, main_path);
    const ErrorCode first = swatch_read(set, job->path);
    if (!first) return 0;
    if (!fallback_code(first)) {
        report(job->path, first);
        return -1;
    }
    wsb_format(job->path, FILE_JOB_PATH_MAX, L"%s\\bak\\%s.nevswat", g_folder, name);
    const ErrorCode second = swatch_read(set, job->path);
    if (!second) {
        // Marks the set for saving even without an edit, so the next save writes the main file
        // anew and leaves the safety copy alone.
        set->restored = 1;
        report(job->path, 0);
        return 0;
    }
    if (!fallback_code(second)) {
        report(job->path, second);
        return -1;
    }
    set->restored = 1;
    // With both files simply absent the item is new and nothing is reported. Otherwise job->path,
    // which now names the "bak" file, is deleted if it exists and the second error is reported.
    if (!(first == ERROR_FILE_NOT_FOUND && second == ERROR_FILE_NOT_FOUND)) {
        file_delete_if_exists(L"%s", job->path);
        report(job->path, second);
    }
    // The failed read has already tried this reset but dropped its result, so it is repeated here
    // to learn whether the set really has its 72 cells.
    if (swatch_set_reset(set, SWATCH_DEFAULT_CAPACITY, 0)) {
        if (swatch_hooks.error_box) swatch_hooks.error_box(Errdsc_AddAssetSwat, Error_Memory, main_path);
        return -1;
    }
    // The new set's time is now; the next save gives it to the file as its creation time.
    job->asset_time = sys_time_now();
    return 0;
}

int swatch_save(FileJob* job, const wchar_t* name)
{
    auto* set = (SwatchSet*)job->asset_data;
    // A restored set is written even when nothing was edited, because its main file is missing or
    // broken.
    if (!set || (!set->restored && !set->modified)) return 0;
    wchar_t main_path[FILE_JOB_PATH_MAX], bak_path[FILE_JOB_PATH_MAX];
    wsb_format(main_path, FILE_JOB_PATH_MAX, L"%s\\%s.nevswat", g_folder, name);
    wsb_format(bak_path, FILE_JOB_PATH_MAX, L"%s\\bak\\%s.nevswat", g_folder, name);
    // Data restored from the safety copy keeps it: the broken file is overwritten.
    if (settings_file_rotate_backup(main_path, bak_path, set->restored)) return -1;
    const u64 t = job->asset_time;
    if (ErrorCode e = swatch_write(set, main_path, t ? &t : nullptr)) {
        // The main file is broken now and the safety copy is the last good
        // one: the next save must not replace it with the broken file.
        set->restored = 1;
        file_error(e, main_path);
        return -1;
    }
    // The flags fall only after a complete write, so a failed save is tried again the next time.
    set->restored = 0;
    set->modified = 0;
    return 0;
}

// ---- user-interface thread ----

namespace {

// Makes the job's item current and tells the shell and the grid; without an item it clears the
// selection. The set moves to the item only if that has none yet, and the job's pointer is cleared
// so that load_work does not free it. Otherwise the loaded set stays with the job.
void select_reply(Session* s, u32)
{
    auto* job = (FileJob*)s->data;
    auto* item = (AssetItem*)job->asset_item;
    if (item) {
        if (!item->data) {
            item->data = job->asset_data;
            item->release = swatch_free;
            job->asset_data = nullptr;
        }
        item->time = job->asset_time;
        if (swatch_hooks.name_changed) swatch_hooks.name_changed(item_name(item));
        swatch_current_id = item->id;
        swatch_current_index = item->index;
        swatch_current = (SwatchSet*)item->data;
        if (swatch_current) {
            // The size goes before the scroll position, and the redraw comes last, after both.
            if (swatch_hooks.grid_set_size) swatch_hooks.grid_set_size(swatch_current->mode);
            if (swatch_hooks.grid_set_scroll) swatch_hooks.grid_set_scroll(swatch_current->scroll);
        }
    } else {
        if (swatch_hooks.name_changed) swatch_hooks.name_changed(L"");
        swatch_current_id = 0;
        swatch_current_index = -1;
        swatch_current = nullptr;
    }
    if (swatch_hooks.grid_redraw) swatch_hooks.grid_redraw();
}

void load_work(Session* s)
{
    auto* job = (FileJob*)s->data;
    auto* item = (AssetItem*)job->asset_item;
    // The wait matters: only after the reply has run does job->asset_data tell whether the item
    // took the set. A failed load posts no reply, so the previous selection stays.
    if (swatch_load(job, item_name(item)) == 0) session_post_reply_wait(s, select_reply);
    // A set the reply did not take is the job's to free.
    auto* left = (SwatchSet*)job->asset_data;
    swatch_set_free(&left);
    job->asset_data = nullptr;
    file_job_release(job);
}

void save_work(Session* s)
{
    auto* job = (FileJob*)s->data;
    swatch_save(job, item_name((AssetItem*)job->asset_item));
    job->asset_data = nullptr; // the item's
    file_job_release(job);
}

void free_work(Session* s)
{
    auto* set = (SwatchSet*)s->data;
    swatch_set_free(&set);
}

} // namespace

void swatch_select(AssetItem* item)
{
    FileJob job;
    file_job_init(&job);
    job.asset_item = item;
    if (!item || item->data) {
        // The reply copies the job's time into the item, so it must carry the item's own time here
        // or that would be lost.
        if (item) job.asset_time = item->time;
        // With no item, or one already loaded, there is nothing to read: only the reply is passed,
        // no work function.
        session_run_sync(nullptr, nullptr, select_reply, nullptr, &job);
        return;
    }
    job.asset_time = item->time;
    session_run_sync_modal_default(load_work, nullptr, nullptr, nullptr, &job);
}

void swatch_save_if_modified(AssetItem* item)
{
    auto* set = item ? (SwatchSet*)item->data : nullptr;
    // The same test as in swatch_save, made here to avoid starting a session for a set that has
    // nothing to write.
    if (!set || (!set->restored && !set->modified)) return;
    FileJob job;
    file_job_init(&job);
    job.asset_item = item;
    job.asset_data = set;
    job.asset_time = item->time;
    session_run_sync_modal_default(save_work, nullptr, nullptr, nullptr, &job);
}

void swatch_free(void* data)
{
    auto* set = (SwatchSet*)data;
    if (!set) return;
    // Cleared before the memory goes, so that the global does not point to a freed set. The id and
    // index of the current item stay as they are.
    if (set == swatch_current) swatch_current = nullptr;
    // Inside synchronous work, or with no session system running, the set is freed directly;
    // otherwise a synchronous session does it.
    if (session_in_sync_work() || !session_system_running()) {
        swatch_set_free(&set);
        return;
    }
    session_run_sync(free_work, nullptr, nullptr, nullptr, set);
}

// ---- first-generation imports ----

namespace {

// Takes over the set and frees it whether or not the write succeeds, so the importers must not
// touch it afterwards.
ErrorCode write_import(SwatchSet* set, const wchar_t* name)
{
    wchar_t path[FILE_JOB_PATH_MAX];
    wsb_format(path, FILE_JOB_PATH_MAX, L"%s\\%s.nevswat", g_folder, name);
    const ErrorCode e = swatch_write(set, path, nullptr);
    swatch_set_free(&set);
    // A half file would be listed and fail at its load; the import made it.
    if (e) DeleteFileW(path);
    return e;
}

} // namespace

i32 swatch_palette_capacity(const u32* colours)
{
    i32 last = -1;
    for (i32 i = 0; i < 1024; ++i)
        if (colours[i] > 0xFFFFFFu) last = i;
    if (last < 0) return SWATCH_DEFAULT_CAPACITY;
    // Rounds last + 1 cells up to rows of 24. A last colour at 100 gives 5 rows, 120 cells, and
    // 144 with the spare row; one at 1023 gives 43 rows, 1032 cells, and no spare.
    const i32 rows = (last + 24) / 24;
    i32 a = rows * 24;
    if (rows < 43) a += 24;
    return a > SWATCH_DEFAULT_CAPACITY ? a : SWATCH_DEFAULT_CAPACITY;
}

ErrorCode swatch_import_palette(const u32* colours, const wchar_t* name)
{
    const i32 capacity = swatch_palette_capacity(colours);
    SwatchSet* set = swatch_set_create(capacity, 0);
    if (!set) return Error_Memory;
    // The capacity can be 1032 while the palette has 1024 words, hence the second bound.
    for (i32 i = 0; i < capacity && i < 1024; ++i) {
        const u32 v = colours[i];
        if (v <= 0xFFFFFFu) continue;
        // Each byte is widened by 257, so 0xFF becomes 65535 and 0x80 becomes 0x8080. The lowest
        // byte goes to c0: 0xFF102040 gives 0x4040, 0x2020 and 0x1010. The top byte only marks the
        // colour as used.
        if (!swatch_slot_put(set, i, (u16)((v & 0xFF) * 257), (u16)(((v >> 8) & 0xFF) * 257),
                             (u16)(((v >> 16) & 0xFF) * 257), 0, 1)) {
            swatch_set_free(&set);
            return Error_Memory;
        }
    }
    return write_import(set, name);
}

// The first word is the slot count, and records of seven words follow. Without even that word
// there is nothing to import: 0 is returned and no file is written.
ErrorCode swatch_import_nev1(const u16* words, u32 word_count, i32 mode, i32 scroll, const wchar_t* name)
{
    if (word_count < 1) return 0;
    const i32 capacity = swatch_capacity_for(mode, words[0]);
    // A count no set can hold: the record is damaged, not empty.
    if (capacity >= SWATCH_CAPACITY_LIMIT) return FILE_ERR_BROKEN;
    SwatchSet* set = swatch_set_create(capacity, mode);
    if (!set) return Error_Memory;
    set->scroll = scroll;
    // An incomplete record at the end is ignored: 15 words hold two records, 14 only one.
    for (u32 at = 1; at + 7 <= word_count; at += 7) {
        const u16* e = words + at;
        // The low 15 bits are the cell, so 0x8005 means cell 5, and cell 0 can only appear as
        // 0x8000 since a plain 0 ends the list. A cell outside the set also ends it, and the slots
        // read so far are still written.
        if (e[0] == 0 || (i32)(e[0] & 0x7FFF) >= capacity) break;
        if (!swatch_slot_put(set, e[0] & 0x7FFF, e[2], e[3], e[4], e[5], (u16)(e[1] + 1))) {
            swatch_set_free(&set);
            return Error_Memory;
        }
    }
    return write_import(set, name);
}
