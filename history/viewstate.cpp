// The layer states no step records, kept in the history folder for a
// restore after a crash.
//
// "_layerview.dat": a header {magic "HISLAYV1", u32 record count, u32 0}
// and one 8-byte record per layer of the canvas list, in list order:
// {u32 layer id, u8 visible, u8 open (folders), u8 folder mark, u8
// selection source}. It is written whole under "_layerview.tmp" and renamed
// over the old one, so a crash leaves either the old or the new file.
#include "history/viewstate.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "history/history.h"
#include "history/store.h"

namespace {

const char kMagic[8] = {'H', 'I', 'S', 'L', 'A', 'Y', 'V', '1'};
const u32 kHeaderBytes = 16;
const u32 kRecordBytes = 8;
// More layers than any canvas holds: a count beyond it is damage.
const u32 kRecordLimit = 1u << 20;

struct LayerViewHeader {
    char magic[8];
    u32 count;
    u32 zero;
};
static_assert(sizeof(LayerViewHeader) == kHeaderBytes, "16-byte header");

struct LayerViewRecord {
    u32 layer_id;
    u8 visible, open, marked, source;
};
static_assert(sizeof(LayerViewRecord) == kRecordBytes, "8-byte records");

bool kept(const CanvasHistory* h) { return h && history_disk_kept(h) && h->folder[0]; }

// The file's bytes for the canvas as it is; null when memory runs out.
u8* snapshot(Canvas* c, u32* size)
{
    u32 n = 0;
    for (Layer* l = c->layers.first; l; l = l->next) n++;
    *size = kHeaderBytes + n * kRecordBytes;
    auto* b = (u8*)mem_alloc_moderated_zero(*size);
    if (!b) return nullptr;
    LayerViewHeader head = {};
    std::memcpy(head.magic, kMagic, sizeof kMagic);
    head.count = n;
    std::memcpy(b, &head, sizeof head);
    u8* at = b + kHeaderBytes;
    for (Layer* l = c->layers.first; l; l = l->next, at += kRecordBytes) {
        const LayerViewRecord r = {l->id, (u8)(l->visible != 0), (u8)(l->type == LAYER_TYPE_FOLD && l->open),
                              (u8)(l->folder_marked != 0), (u8)(l->selection_source != 0)};
        std::memcpy(at, &r, sizeof r);
    }
    return b;
}

ErrorCode write_file(const CanvasHistory* h, const u8* bytes, u32 size)
{
    wchar_t tmp[FILE_PATH_MAX + 8], path[FILE_PATH_MAX + 8];
    wsb_format(tmp, NEV_COUNTOF(tmp), L"%s\\%s\\_layerview.tmp", history_store_root(), h->folder);
    wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\_layerview.dat", history_store_root(), h->folder);
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, 0, tmp);
    if (!e) e = file_write(f, bytes, size);
    if (!e) e = file_flush(f);
    if (!e) e = file_rename_open(f, 1, path);
    const ErrorCode closed = file_close(&f);
    if (!e) e = closed;
    // A file half written is never left for a later rename to take.
    if (e) file_delete(tmp);
    return e;
}

} // namespace

void history_view_state_note(Canvas* c)
{
    if (c && kept(c->history)) canvas_mark_recovery_pending(c);
}

void history_view_state_sync(Canvas* c)
{
    CanvasHistory* h = c ? c->history : nullptr;
    // Before the first step reaches the disk the folder restores nothing;
    // while a restore redoes its steps the canvas is not yet the user's.
    if (!kept(h) || !h->disk_started || h->restoring) return;
    u32 size = 0;
    u8* now = snapshot(c, &size);
    if (!now) return;
    if (h->view_state && h->view_state_size == size && std::memcmp(h->view_state, now, size) == 0) {
        mem_free(now);
        return;
    }
    if (ErrorCode e = write_file(h, now, size)) {
        err_log_printf(L"Layer view state not written (%u).\n", (unsigned)e);
        mem_free(now);
        return;
    }
    mem_free_opt(h->view_state);
    h->view_state = now;
    h->view_state_size = size;
}

void history_view_state_apply(Canvas* c)
{
    CanvasHistory* h = c ? c->history : nullptr;
    if (!h || !h->folder[0]) return;
    FileObject* f = nullptr;
    if (file_open_f(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                    L"%s\\%s\\_layerview.dat", history_store_root(), h->folder))
        return;
    u64 size = 0;
    LayerViewHeader head = {};
    u8* body = nullptr;
    bool ok = file_get_size(f, &size) == 0 && size >= kHeaderBytes && file_read(f, &head, sizeof head) == 0 &&
              std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && head.zero == 0 && head.count <= kRecordLimit &&
              size == kHeaderBytes + (u64)head.count * kRecordBytes;
    if (ok && head.count) {
        body = (u8*)mem_alloc_moderated(head.count * kRecordBytes);
        ok = body && file_read(f, body, head.count * kRecordBytes) == 0;
    }
    file_close(&f);
    if (!ok) {
        mem_free_opt(body);
        err_log_printf(L"Layer view state of %s not usable.\n", h->folder);
        return;
    }
    for (u32 i = 0; i < head.count; i++) {
        LayerViewRecord r;
        std::memcpy(&r, body + i * kRecordBytes, sizeof r);
        // Layers the steps deleted are passed over; one the file does not
        // name keeps what the restore gave it.
        Layer* l = canvas_find_top_layer(c, r.layer_id);
        if (!l || l == c->selection_layer) continue;
        l->visible = r.visible != 0;
        if (l->type == LAYER_TYPE_FOLD) l->open = r.open != 0;
        l->folder_marked = r.marked != 0;
        l->selection_source = r.source != 0;
    }
    mem_free_opt(body);
    canvas_relink_folders(c);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
}
