/*
 * Keeps the colours last painted with in memory and carries them to and from a small binary file
 * in the settings folder. colhis_load makes the history and fills it through colhis_read and
 * parse, first from the file, then from its copy in "bak"; colhis_add puts a colour at the front;
 * colhis_write turns the entries into bytes with colhis_format and saves them. The from_backup and
 * modified flags decide whether a save is due, and g_file_kept blocks it. colhis_add and
 * colhis_write do nothing before colhis_load, and colhis_free drops what was not written.
 */
#include "app/colhis.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "app/appinit.h"
#include "app/notice.h"
#include "fileio/codebatch.h"
#include "foundation/err.h"
#include "foundation/fs.h"
#include "foundation/setfile.h"
#include "foundation/wsb.h"

ColourHistory* colour_history = nullptr;
void (*colhis_changed_hook)() = nullptr;

namespace {

constexpr char kSignature[] = "NEV-COLHIS-TYPE0";
constexpr u32 kRecordWords = 5;
constexpr u32 kFirstRecordWord = 8;

// A history whose file is of a newer version is kept in memory only: the
// file stays as it is for the version that wrote it.
bool g_file_kept = false;

// The index counts 16-bit words, while put16 takes a byte offset: word 8 and byte 16 are the same
// place. memcpy is used since p need not be aligned for a u16.
u16 word(const u8* p, u32 index)
{
    u16 w;
    memcpy(&w, p + 2 * (size_t)index, 2);
    return w;
}
void put16(u8* p, u32 at, u32 v)
{
    const u16 w = (u16)v;
    memcpy(p + at, &w, 2);
}
bool is_digit(u8 c) { return c >= '0' && c <= '9'; }

ErrorCode read_fail(ColourHistory* h, ErrorCode code, const wchar_t* log)
{
    if (log) err_inv(L"%s", log);
    memset(h->entries, 0, sizeof h->entries);
    return code;
}

// The history's entries from the file's bytes (followed by at least four zero
// bytes, the two end words a short file is read with).
ErrorCode parse(ColourHistory* h, const u8* p, u32 size)
{
    // Only what the file holds: entries past its last record are empty.
    memset(h->entries, 0, sizeof h->entries);
    if (size < 16) return read_fail(h, Error_FioBroken, L"Signature error.");
    u32 version;
    if (memcmp(p, "NEV-COLHIS-TYPE", 15) == 0) {
        if (!is_digit(p[15])) return read_fail(h, Error_FioBroken, L"Signature error.");
        version = p[15] - '0';
    } else if (memcmp(p, "NEV-COLHIS-REV", 14) == 0) {
        if (!is_digit(p[14]) || !is_digit(p[15])) return read_fail(h, Error_FioBroken, L"Signature error.");
        version = (p[14] - '0') * 10u + (p[15] - '0');
    } else {
        return read_fail(h, Error_FioChisSignature, L"Unknown signature.");
    }
    if (version != 0) return read_fail(h, Error_FioChisNewVer, L"Unsupported version.");
    // Counts the two zero end words too: a 16-byte file gives 10 words, and the kind at word 8
    // then reads as 0, an empty history.
    const u32 words = size / 2 + 2;
    u32 at = kFirstRecordWord;
    for (u32 k = 0; k < COLHIS_ENTRIES; k++, at += kRecordWords) {
        const u16 kind = word(p, at);
        if (kind == 0) return 0;
        if (at + kRecordWords > words) return read_fail(h, Error_FioBroken, L"The read pointer overrun.");
        u16* e = h->entries[k];
        if (kind == 1) {
            e[0] = word(p, at + 1);
            e[1] = word(p, at + 2);
            e[2] = word(p, at + 3);
            e[3] = COLHIS_USED;
        } else {
            // A record of another kind still uses up its place as an empty entry, so the records
            // after it keep their index.
            memset(e, 0, sizeof h->entries[k]);
        }
    }
    return 0;
}

// A missing file and a missing "bak" folder both mean there is no file.
ErrorCode as_missing(ErrorCode e) { return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e; }

// These failures let colhis_load go on to the backup or to an empty history; other codes are
// reported and, except for a main file of a newer version, end in -1.
bool recoverable(ErrorCode e)
{
    return e == ERROR_FILE_NOT_FOUND || e == Error_FioBroken || e == Error_FioChisSignature;
}

void paths(wchar_t (&path)[300], wchar_t (&bak)[300])
{
    wsb_format(path, 300, L"%s\\" COLHIS_FILE_NAME, user_folders[UF_SETTINGS]);
    wsb_format(bak, 300, L"%s\\bak\\" COLHIS_FILE_NAME, user_folders[UF_SETTINGS]);
}

// 14.16 fixed point (1.0 = 0x4000) to the file's 0..65535; done in 64 bits,
// the product exceeds 32 bits from 0x4000 on.
u16 channel_of(u64 colour, u32 shift)
{
    // Takes one 16-bit channel and cuts it to 1.0. 262140 is 4 x 65535 and 32767 rounds: 0x4000
    // gives 65535, 0x2000 gives 32767.
    u64 v = (colour >> shift) & 0xFFFFu;
    if (v > 0x4000u) v = 0x4000u;
    return (u16)((v * 262140u + 32767u) >> 16);
}

} // namespace

ErrorCode colhis_read(ColourHistory* history, const wchar_t* path)
{
    std::vector<char> buffer(SETTINGS_TEXT_CAPACITY);
    u32 length = 0;
    ErrorCode e = settings_file_read(buffer.data(), path, &length);
    // Too big counts as broken, so colhis_load tries the backup instead of giving up.
    if (e == SETTINGS_ERR_TOO_BIG) return read_fail(history, Error_FioBroken, L"Color history data too big.");
    if (e) return read_fail(history, e, nullptr);
    return parse(history, (const u8*)buffer.data(), length);
}

u32 colhis_format(const ColourHistory* history, u8* out)
{
    memcpy(out, kSignature, 16);
    u32 at = 16;
    // One used entry gives 16 + 10 + 2 = 28 bytes, all twelve give 138, the size of the buffer in
    // colhis_write.
    for (u32 k = 0; k < COLHIS_ENTRIES && history->entries[k][3] == COLHIS_USED; k++) {
        const u16* e = history->entries[k];
        put16(out, at, 1);
        put16(out, at + 2, e[0]);
        put16(out, at + 4, e[1]);
        put16(out, at + 6, e[2]);
        put16(out, at + 8, 0);
        at += 2 * kRecordWords;
    }
    put16(out, at, 0);
    return at + 2;
}

int colhis_load()
{
    colhis_free();
    colour_history = new (std::nothrow) ColourHistory{};
    if (!colour_history) return -1;
    DataFileErrorInfo info = {};
    info.category = app_text_id(L"Astype_ColorHistory");
    info.substance = app_text_id(L"LostData_AssetItem");
    wsb_copy(info.folder, NEV_COUNTOF(info.folder), user_folders[UF_SETTINGS]);
    wsb_copy(info.name, NEV_COUNTOF(info.name), COLHIS_FILE_NAME);
    wchar_t path[300], bak[300];
    paths(path, bak);
    const ErrorCode first = as_missing(colhis_read(colour_history, path));
    if (!first) return 0;
    if (first == Error_FioChisNewVer) {
        // Written by a newer version: say so, and go on with an empty history
        // that is never written over that file.
        data_file_error_report(&info, first);
        g_file_kept = true;
        return 0;
    }
    if (!recoverable(first)) {
        data_file_error_report(&info, first);
        return -1;
    }
    info.backup_tried = 1;
    const ErrorCode second = as_missing(colhis_read(colour_history, bak));
    if (!second) {
        colour_history->from_backup = 1;
        data_file_error_report(&info, 0);
        return 0;
    }
    if (!recoverable(second)) {
        data_file_error_report(&info, second);
        return -1;
    }
    colour_history->from_backup = 1;
    // Neither file exists, as on a first start: nothing is reported, but from_backup is already
    // set, so the next colhis_write writes the file even if no colour was added.
    if (first == ERROR_FILE_NOT_FOUND && second == ERROR_FILE_NOT_FOUND) return 0;
    if (second != ERROR_FILE_NOT_FOUND) file_delete(bak);
    data_file_error_report(&info, second);
    return 0;
}

ErrorCode colhis_write()
{
    ColourHistory* h = colour_history;
    if (!h || g_file_kept || (!h->from_backup && !h->modified)) return 0;
    u8 bytes[18 + 10 * COLHIS_ENTRIES];
    const u32 length = colhis_format(h, bytes);
    wchar_t path[300], bak[300];
    paths(path, bak);
    const ErrorCode e = settings_file_write(bytes, length, path, bak, h->from_backup != 0);
    if (e) return e;
    h->from_backup = 0;
    h->modified = 0;
    return 0;
}

void colhis_add(u64 colour)
{
    ColourHistory* h = colour_history;
    if (!h || (colour >> 48) != 0x4000u) return;
    const u16 entry[4] = {channel_of(colour, 0), channel_of(colour, 16), channel_of(colour, 32), COLHIS_USED};
    // Without a match the first eleven entries move down and the last one falls out; a match at 3
    // moves only entries 0 to 2 over it, and one at 0 moves nothing.
    u32 moved = COLHIS_ENTRIES - 1;
    for (u32 i = 0; i < COLHIS_ENTRIES; i++)
        if (memcmp(h->entries[i], entry, sizeof entry) == 0) {
            moved = i;
            break;
        }
    memmove(h->entries[1], h->entries[0], moved * sizeof h->entries[0]);
    memcpy(h->entries[0], entry, sizeof entry);
    h->modified = 1;
    if (colhis_changed_hook) colhis_changed_hook();
}

void colhis_free()
{
    delete colour_history;
    colour_history = nullptr;
    g_file_kept = false;
}
