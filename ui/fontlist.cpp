/*
 * Builds the rows of a font list and draws each family's name as a small coverage picture.
 * font_list_queue starts a session: list_work fills the staging list, and list_reply swaps its
 * rows into the shown list and calls the page's hook. font_list_fill then sends rows that lack a
 * fitting preview to the thumbnail service, where preview_thumb_render draws them and
 * preview_arrived stores the results. Entries are shared by counted references, and their owner
 * field decides whether a late result still counts, so a list can be replaced while its previews
 * are being drawn.
 */
#include "ui/fontlist.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "document/session.h"
#include "fileio/filejob.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"
#include "text/text_object.h"
#include "text/textlayout.h"
#include "text/textrender.h"
#include "text/ttlib.h"
#include "toolkit/listctl.h"
#include "toolkit/painter.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"

// Starts at zero, so a session queued before the first raise rebuilds nothing.
volatile u32 font_change_count;

void font_change_raise() { __atomic_add_fetch(&font_change_count, 1, __ATOMIC_ACQ_REL); }

namespace {

constexpr ErrorCode k_no_memory = 0xE0030001u;
constexpr ErrorCode k_cancelled = 0x80004004u;

FontList g_shown;   // user-interface thread
FontList g_staging; // session thread
FontListReplyFn g_reply_fn;
// Counts submitted requests, not entries: font_list_fill adds one per request and the completion
// call without an item takes it off again.
volatile u32 g_requests;

// The entry comes zeroed with one reference, which list_push hands to the list.
FontListEntry* entry_new()
{
    auto* e = (FontListEntry*)mem_alloc_zero(sizeof(FontListEntry));
    if (e) e->refs = 1;
    return e;
}

// Takes over the caller's reference in either case: when the vector cannot grow the entry is
// released here, so callers must not touch it after an error.
ErrorCode list_push(FontList* list, FontListEntry* e)
{
    try {
        list->rows.push_back(e);
    } catch (const std::bad_alloc&) {
        font_entry_release(e);
        return k_no_memory;
    }
    e->owner = list;
    // Rows are only appended or cleared as a whole, so an index stays right for as long as the
    // entry sits in the list.
    e->index = (i32)list->rows.size() - 1;
    return 0;
}

// A separator row: before a new group (its keys), or before the missing face.
ErrorCode separator_push(FontList* list, const u16 keys[2], u8 missing)
{
    FontListEntry* sep = entry_new();
    if (!sep) return k_no_memory;
    sep->flags = FONT_ENTRY_SEPARATOR;
    sep->keys[0] = keys[0];
    sep->keys[1] = keys[1];
    sep->missing = missing;
    return list_push(list, sep);
}

// Ties the font lock to a scope, so that every early return of font_preview_render gives it back.
// Objects declared after it are destroyed first, still under the lock.
struct FontLock {
    FontLock() { ttlib_lock(); }
    ~FontLock() { ttlib_unlock(); }
};

ErrorCode on_family(const FontEnumRecord* r, void* user)
{
    // Records of another kind or without a name are passed over with 0, which is no error; an
    // error from the append goes back to the enumerator.
    if (r->kind != 1 || !r->name || !r->name[0]) return 0;
    return font_list_append_family((FontList*)user, r->name, r->group_keys, r->family);
}

// ---- the list's session ----

struct ListResult {
    FontList* list; // the staging list's entries, moved out; null: only select
    u8 rebuilt, failed;
    HWND window;
};

void list_work(Session* s)
{
    auto* out = (ListResult*)s->data;
    // Reads and zeroes the count in one step. Three raises before this point cost one rebuild, and
    // a raise during the enumeration below stays counted for the next session.
    const u32 changes = __atomic_exchange_n(&font_change_count, 0u, __ATOMIC_ACQ_REL);
    if (!changes) return;
    font_list_clear(&g_staging);
    const ErrorCode e = font_list_enumerate(&g_staging);
    if (e) {
        // The shown list stays; the next rebuild waits for the next change.
        font_list_clear(&g_staging);
        out->failed = 1;
        return;
    }
    auto* moved = new (std::nothrow) FontList;
    if (!moved) {
        font_list_clear(&g_staging);
        out->failed = 1;
        return;
    }
    // Swapping moves the entry pointers without allocating and leaves the staging list empty. The
    // entries still name the staging list as owner until list_reply corrects that.
    moved->rows.swap(g_staging.rows);
    out->list = moved;
    out->rebuilt = 1;
}

void list_abort(Session*) { font_list_clear(&g_staging); }

void list_reply(Session* s, u32)
{
    auto* r = (ListResult*)s->data;
    // After a failure the shown list is left as it was and the hook is not called; rows that were
    // already handed over have to be freed here.
    if (!r || r->failed || (s->state & SESSION_STATE_FAILED)) {
        if (r && r->list) {
            font_list_clear(r->list);
            delete r->list;
        }
        return;
    }
    if (r->rebuilt && r->list) {
        // Clearing first sets the old entries' owner to null, so previews still under way for them
        // are dropped on arrival. The swap then leaves r->list empty, and deleting it frees no
        // entries.
        font_list_clear(&g_shown);
        g_shown.rows.swap(r->list->rows);
        // preview_arrived accepts results only for entries owned by the shown list; without this
        // step every new preview would be thrown away.
        for (FontListEntry* e : g_shown.rows) e->owner = &g_shown;
        delete r->list;
        r->list = nullptr;
    }
    // The window may have been destroyed while the session ran. The shown list is replaced all the
    // same, and the hook then receives a null window.
    HWND w = r->window && IsWindow(r->window) ? r->window : nullptr;
    if (w && r->rebuilt) {
        listctl_set_count(w, (i32)g_shown.rows.size());
        listctl_relayout(w);
        InvalidateRect(w, nullptr, FALSE);
    }
    if (g_reply_fn) g_reply_fn(w, r->rebuilt != 0);
}

// ---- previews through the thumbnail service ----

// The previews' owner: results go to the shown list while it holds their
// entries.
ThumbOwner* g_preview_owner;

// Render callback (a worker of the session thread's pool, under the render
// mutex): the family's name as an 8-bit coverage picture; an empty preview
// is a picture of no pixels.
ErrorCode preview_thumb_render(FileJob* job, bool, i32)
{
    ThumbItem* it = job->thumb_item;
    const ThumbRequest* r = job->thumb_group;
    auto* e = (FontListEntry*)it->asset_item;
    FontPreview* p = nullptr;
    // The request's reference keeps the entry alive here even if the shown list has been replaced
    // meanwhile. A null p without an error means an empty preview, which the next step turns into
    // a 0 x 0 picture.
    ErrorCode err = r->cancel ? k_cancelled : font_preview_render(e->name, nullptr, r->target_width, r->target_height, &p);
    ThumbImage* im = nullptr;
    if (!err && !(im = thumb_image_create(r->target_width, r->target_height, p ? p->width : 0, p ? p->height : 0,
                                          THUMB_PIXELS_GREY, it->stamp)))
        err = k_no_memory;
    // The mask begins with its header, which the picture does not carry. The rows behind it are
    // packed at one byte per pixel, so a single copy moves them all.
    if (!err && p) std::memcpy(im->pixels, p->mask + sizeof(MaskImage), (size_t)p->width * p->height);
    font_preview_free(&p);
    if (err) return thumb_item_fail(it, err);
    it->thumb_image = im;
    it->stage = THUMB_STAGE_DONE;
    return 0;
}

// A preview made from its picture; null without memory.
FontPreview* preview_from_image(const ThumbImage* im)
{
    auto* p = (FontPreview*)mem_alloc_zero(sizeof(FontPreview));
    if (!p) return nullptr;
    p->width = im->width;
    p->height = im->height;
    // One byte per pixel behind the header: a 200 x 30 picture takes 6000 bytes plus the header.
    p->mask = (u8*)mem_alloc(sizeof(MaskImage) + (size_t)im->width * im->height);
    if (!p->mask) {
        mem_free(p);
        return nullptr;
    }
    MaskImage head = {{'P', 'D'}, 8, 0, im->width, im->height};
    std::memcpy(p->mask, &head, sizeof head);
    const size_t n = (size_t)im->width * im->height;
    std::memcpy(p->mask + sizeof(MaskImage), im->pixels, n);
    // The picture carries no ink count, so it is counted again from the pixels.
    for (size_t k = 0; k < n; k++) p->inked += im->pixels[k] != 0;
    return p;
}

// Completion (user-interface thread): the user value is the list window,
// the stamp the family the preview was drawn for, the client data the
// entry (one reference of the request).
void preview_arrived(ThumbOwner*, ThumbItem* item)
{
    // A call without an item closes the whole request and matches the one increment in
    // font_list_fill.
    if (!item) {
        __atomic_sub_fetch(&g_requests, 1u, __ATOMIC_ACQ_REL);
        return;
    }
    auto* e = (FontListEntry*)item->asset_item;
    // The item's reference passes to this function, which drops it at the end whatever the
    // outcome.
    item->asset_item = nullptr;
    if (!e) return;
    HWND w = (HWND)(uintptr_t)item->user_value;
    if (w && !IsWindow(w)) w = nullptr;
    // An entry whose list was cleared has no owner any more; its result is ignored and only the
    // reference is dropped.
    if (e->owner == &g_shown) {
        const ThumbImage* im = item->thumb_image;
        if (item->stage == THUMB_STAGE_DONE && im) {
            // A null p has two meanings, told apart by the picture's size: with no pixels the
            // preview is empty, with pixels memory ran out and the entry keeps what it had.
            FontPreview* p = im->width && im->height ? preview_from_image(im) : nullptr;
            if (!p && im->width && im->height) {
                e->preview_error = k_no_memory;
            } else {
                font_preview_free(&e->preview);
                e->preview = p;
                // Records the family the drawing was requested for, taken from the stamp, so that
                // font_list_fill can compare it with the entry's family.
                e->preview_family = (FontFamily*)(uintptr_t)item->stamp;
                e->empty = p ? 0 : 1;
            }
        } else if (item->stage == THUMB_STAGE_FAILED) {
            e->preview_error = item->error;
        }
        // A cancelled render leaves the entry to the next request.
        if (w) listctl_invalidate_item(w, e->index, 0);
    }
    font_entry_release(e);
}

} // namespace

// ---- entries and lists ----

void font_entry_release(FontListEntry* e)
{
    if (!e) return;
    // The decrement returns the new count, so just the one caller that reaches zero frees the
    // entry, whichever thread it runs on.
    if (__atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL) != 0) return;
    font_preview_free(&e->preview);
    mem_free(e);
}

// Drops the list's own references. An entry that is also held by a preview request lives on
// without an owner until preview_arrived releases it.
void font_list_clear(FontList* list)
{
    for (FontListEntry* e : list->rows) {
        if (e->owner == list) e->owner = nullptr;
        font_entry_release(e);
    }
    list->rows.clear();
}

ErrorCode font_list_append_family(FontList* list, const wchar_t* name, const u16 keys[2], FontFamily* family)
{
    const FontListEntry* last = nullptr;
    // Searches backwards for the last family, skipping separators. The test comes before the
    // decrement, so an empty list ends the loop at once without the unsigned index wrapping.
    for (size_t i = list->rows.size(); i-- > 0;)
        if (!(list->rows[i]->flags & FONT_ENTRY_SEPARATOR)) {
            last = list->rows[i];
            break;
        }
    // The first family never gets a separator. Families with keys {1,0}, {1,0}, {2,0} give family
    // rows 0 and 1, a separator at 2 and a family at 3.
    if (last && (last->keys[0] != keys[0] || last->keys[1] != keys[1]))
        if (ErrorCode e = separator_push(list, keys, 0)) return e;
    FontListEntry* e = entry_new();
    if (!e) return k_no_memory;
    // Copies at most 31 characters; the zeroed entry supplies the terminator.
    wcsncpy(e->name, name, NEV_COUNTOF(e->name) - 1);
    e->keys[0] = keys[0];
    e->keys[1] = keys[1];
    e->family = family;
    return list_push(list, e);
}

ErrorCode font_list_enumerate(FontList* list)
{
    font_list_clear(list);
    return ttlib_enum_families(TTENUM_REFRESH | TTENUM_FAMILIES, on_family, list);
}

i32 font_list_select_face(FontList* list, const wchar_t* face)
{
    if (!face || !face[0]) return -1;
    // Missing-font rows are compared too, so choosing the same absent face again finds its row
    // instead of adding another.
    for (FontListEntry* e : list->rows)
        if (!(e->flags & FONT_ENTRY_SEPARATOR) && _wcsicmp(e->name, face) == 0) return e->index;
    // The separator before the missing faces carries the mark as well. With 5 family rows, the
    // first absent face puts a separator at 5 and itself at 6, and a second one goes straight to
    // 7.
    const bool after_missing = !list->rows.empty() && list->rows.back()->missing;
    static constexpr u16 k_no_keys[2] = {};
    if (!list->rows.empty() && !after_missing && separator_push(list, k_no_keys, 1)) return -1;
    FontListEntry* e = entry_new();
    if (!e) return -1;
    wcsncpy(e->name, face, NEV_COUNTOF(e->name) - 1);
    e->missing = 1;
    if (list_push(list, e)) return -1;
    return e->index;
}

// ---- previews ----

void font_preview_size(i32 scale, i32 row_height, i32 spacing, i32* width, i32* height)
{
    *width = scale & 0xFFFFFF;
    *height = row_height - spacing;
}

// The division drops the remainder: h = 36 gives 3600 - 200 * 3 = 3000, or 30 pixels, while
// heights below 10 get no margin.
i32 font_preview_text_size(i32 h) { return 100 * h - 200 * (h / 10); }

// Takes the variable's address so that it can be set to null; calling it again, or on a preview
// never made, does nothing.
void font_preview_free(FontPreview** var)
{
    if (!var || !*var) return;
    mem_free((*var)->mask);
    mem_free(*var);
    *var = nullptr;
}

ErrorCode font_preview_render(const wchar_t* family, const wchar_t* text, i32 width, i32 h, FontPreview** out)
{
    *out = nullptr;
    // The upper bound of 16384 keeps both sizes within the 16-bit header fields and a surface of
    // four bytes per pixel within a 32-bit signed count.
    if (!family || !family[0] || width <= 0 || h <= 0 || width > 0x4000 || h > 0x4000) return TTERR_BADARG;
    if (!text) text = family;
    FontLock lock;
    FontFamily* f = nullptr;
    if (ttlib_family_find(&f, family, false) != 0 || !f) return 0;
    u32 bits = 0;
    FontFace* face = nullptr;
    if (ttlib_face_open(&face, &bits, f) != 0 || !face) return 0;
    ttlib_face_load(face);
    if (ttlib_face_is_symbol(face) != 0) return 0; // a symbol face, or none to be had

    TextLayout lay = {};
    lay.hvec[0] = lay.vvec[1] = 1.0;
    lay.layout = 1;
    TextCharStyle style = {};
    style.size = font_preview_text_size(h);
    style.xscale = style.yscale = 100;
    wcsncpy(style.family, family, NEV_COUNTOF(style.family) - 1);
    // The structures are laid at the start of zeroed blocks of TEXT_LAYOUT_SIZE bytes, so
    // everything behind them reads as zero.
    u8 lay_block[TEXT_LAYOUT_SIZE] = {}, style_block[TEXT_LAYOUT_SIZE] = {};
    std::memcpy(lay_block, &lay, sizeof lay);
    std::memcpy(style_block, &style, sizeof style);
    TextObject* t = text_create(lay_block, style_block, nullptr, nullptr, nullptr);
    if (!t) return k_no_memory;
    struct TextGuard {
        TextObject* t;
        ~TextGuard() { text_destroy(&t); }
    } text_guard = {t};
    if (ErrorCode e = text_set_content(t, text, (u32)wcsnlen(text, 256))) return e;
    const TextLaidOut* laid = text_layout_get(t);
    if (!laid) return k_no_memory;
    if (laid->style.family != f) return 0; // laid out in another family
    for (u32 i = 0; i < laid->glyph_count; i++)
        if (laid->glyphs[i].glyph == 0 || laid->glyphs[i].glyph == TEXT_GLYPH_NONE) return 0;

    // Rounds the surface up to multiples of 16, so 200 x 36 becomes 208 x 48. The copy at the end
    // takes only the requested width and height.
    const i32 sw = (width + 15) & ~15, sh = (h + 15) & ~15;
    Surface* s = surface_create(SURFACE_MEMORY, 32, sw, sh);
    if (!s) return k_no_memory;
    struct SurfaceGuard {
        Surface* s;
        ~SurfaceGuard() { surface_destroy(&s); }
    } surface_guard = {s};
    // The alpha channel becomes the mask, so it has to start at zero wherever no glyph is drawn.
    std::memset(s->pixels, 0, (size_t)s->stride * sh);
    VectorRasteriser* r = painter_begin(s, nullptr);
    if (!r) return k_no_memory;
    // Subtracting the block's own position puts it at the left edge, h / 10 pixels down: 3 for a
    // height of 36.
    const double origin[2] = {-laid->block[0], (double)(h / 10) - laid->block[1]};
    const double m[4] = {1, 0, 0, 1};
    ErrorCode e = 0;
    // Stops at the first line that fails. Compositing is then skipped, but painter_end still runs
    // to match painter_begin.
    for (u32 k = 0; k < laid->line_count && !e; k++) e = text_draw_line_h(r, t, &laid->lines[k], nullptr, origin, m);
    if (!e) painter_composite(s, 256, 256, PAINTER_KEEP_ALPHA);
    painter_end(s);
    if (e) return e;

    auto* p = (FontPreview*)mem_alloc_zero(sizeof(FontPreview));
    if (!p) return k_no_memory;
    p->width = width;
    p->height = h;
    p->mask = (u8*)mem_alloc(sizeof(MaskImage) + (size_t)width * h);
    if (!p->mask) {
        mem_free(p);
        return k_no_memory;
    }
    MaskImage head = {{'P', 'D'}, 8, 0, (u16)width, (u16)h};
    std::memcpy(p->mask, &head, sizeof head);
    u8* rows = p->mask + sizeof(MaskImage);
    for (i32 y = 0; y < h; y++) {
        const u8* src = s->pixels + (size_t)y * s->stride;
        for (i32 x = 0; x < width; x++) {
            // Alpha is the fourth byte of each pixel. Source rows advance by the surface's stride
            // and mask rows by the plain width, so the two need separate offsets.
            const u8 a = src[4 * x + 3];
            rows[(size_t)y * width + x] = a;
            p->inked += a != 0;
        }
    }
    *out = p;
    return 0;
}

// ---- the shown list ----

FontList* font_list_shown() { return &g_shown; }

void font_list_set_reply(FontListReplyFn fn) { g_reply_fn = fn; }

void font_list_queue(void* list_window)
{
    ListResult r = {};
    r.window = (HWND)list_window;
    session_queue_async(list_work, list_abort, list_reply, SESSION_KIND_FONT_LIST, &g_shown, &r, sizeof r);
}

u32 font_list_requests_pending() { return __atomic_load_n(&g_requests, __ATOMIC_ACQUIRE); }

void font_list_fill(const UiContext* ui, void* list_window)
{
    HWND w = (HWND)list_window;
    ListControl* lc = w ? listctl_get(w) : nullptr;
    if (!ui || !lc) return;
    i32 cw = 0, row = 0;
    listctl_cell_size(w, &cw, &row);
    // A row pitch set on the control takes precedence over the measured cell height.
    if (lc->row_pitch > 0) row = lc->row_pitch;
    i32 width, h;
    font_preview_size(ui->scale, row, ui->spacing_unit, &width, &h);
    if (width <= 0 || h <= 0) return;
    std::vector<FontListEntry*> want;
    for (FontListEntry* e : g_shown.rows) {
        if ((e->flags & FONT_ENTRY_SEPARATOR) || e->missing) continue;
        // An entry already in a request waits for its result.
        if (__atomic_load_n(&e->refs, __ATOMIC_ACQUIRE) > 1) continue;
        // An empty preview knows its size by the row height it was made for.
        const bool sized = e->preview ? e->preview->width == width && e->preview->height == h : e->metric == row;
        const bool made = (e->preview || e->empty) && sized && e->preview_family == e->family;
        if (made) continue;
        // A preview that failed is asked for again, its error cleared.
        if (e->preview && (!sized || e->preview_family != e->family)) font_preview_free(&e->preview);
        e->empty = 0;
        e->preview_error = 0;
        want.push_back(e);
    }
    if (want.empty()) return;
    // Created when first needed and kept for later calls; if that fails, the next fill tries
    // again.
    if (!g_preview_owner && !(g_preview_owner = thumb_owner_create(&g_shown))) return;
    // Always drawn anew: a family's version is known only for this run.
    ThumbRequest* q = thumb_request_create(THUMB_KIND_RENDER_ALWAYS, g_preview_owner, (u64)(uintptr_t)w,
                                           preview_thumb_render, preview_arrived, width, h, nullptr);
    if (!q) return;
    for (u32 i = 0; i < (u32)want.size(); i++) {
        FontListEntry* e = want[i];
        wchar_t key[48];
        wsb_format(key, NEV_COUNTOF(key), L"fonts\\%s", e->name);
        ThumbItem* it = thumb_request_add(q, e->index, (u64)(uintptr_t)e->family, key, 0);
        // A refused item takes no reference, so its entry is picked up again by the next fill.
        if (!it) continue;
        // The row height the preview is made for (an empty one knows its size by it).
        e->metric = row;
        // Taken before the request is submitted, since the worker reads the entry's name.
        __atomic_add_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL);
        it->asset_item = e;
    }
    // Raised before submission, so that the closing call cannot lower the unsigned count below
    // zero.
    __atomic_add_fetch(&g_requests, 1u, __ATOMIC_ACQ_REL);
    thumb_request_submit(q, 0, 0);
}
