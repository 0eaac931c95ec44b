/*
 * Keeps the user's bookmarks as a tree of folders and bookmarks under one root, stores it as text
 * through file_viewer_host, and shows it as rows of a list box. Items are linked by parent, first,
 * last, prev and next; item_new, link_before and unlink keep these links in step, and the loader,
 * the commands and drag and drop build on them. The parser creates items with the same functions
 * as the commands, so the limit on folder levels holds for both. The list box rows hold plain
 * pointers to the items, so after an item is freed the rows must be filled again with
 * fv_bookmark_rows_fill before they are used.
 */
#include "fileviewer/fvbookmark.h"

#include "fileviewer/fileviewer.h"
#include "fileviewer/fvwindow.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "toolkit/dlgtemplate.h"

#include <shellapi.h>
#include <wchar.h>

#include <cstring>

FvBookmark* fv_bookmark_root;
u32 fv_bookmark_counter;

namespace {

enum : StringId {
    Text_NewBkmFolder = 0x203F4,
    Text_ParentRow = 0x203F3,
    Text_NameEmpty = 0x203A8,
    Text_AddBookmark = 0x203E1,
    Text_TargetRow = 0x203E2,
    Text_RenameBookmark = 0x203F6,
    Text_RenameBkmFolder = 0x203F7,
    Text_DeleteBookmark = 0x203F8,
    Text_DeleteBookmarkAsk = 0x203F9,
    Text_DeleteBkmFolder = 0x203FA,
    Text_DeleteBkmFolderAsk = 0x203FC,
};

// The record's size and its text limits.
constexpr u32 k_text_bytes = 0x40000, k_text_used = 0x3FFF0, k_hex_bytes = 1023;
const char k_record[] = "/fileviewer/bookmark";

// Appends the item as the parent's last child; with a null parent it stays unlinked, as the root
// does. The parent's expanded and has_sub are left to the caller.
FvBookmark* item_new(FvBookmark* parent, u32 kind)
{
    auto* b = static_cast<FvBookmark*>(mem_alloc_zero(sizeof(FvBookmark)));
    if (!b) return nullptr;
    b->kind = kind;
    if (parent) {
        b->parent = parent;
        b->prev = parent->last;
        (parent->last ? parent->last->next : parent->first) = b;
        // Moved on only now, because the two steps above still need the old last child.
        parent->last = b;
    }
    return b;
}

// Takes the item out of its parent but keeps its own children, so a whole subtree can be moved. An
// item without a parent is left as it is.
void unlink(FvBookmark* b)
{
    FvBookmark* p = b->parent;
    if (!p) return;
    (b->prev ? b->prev->next : p->first) = b->next;
    (b->next ? b->next->prev : p->last) = b->prev;
    b->parent = b->next = b->prev = nullptr;
    // A folder that lost its last child is closed as well, so it does not count as open while it
    // is empty.
    if (!p->first) {
        p->expanded = 0;
        p->has_sub = 0;
    }
}

// Frees everything below b but not b itself. The head moves on before the child is freed, since
// its next pointer is gone afterwards; the children's other links need no repair because the whole
// level goes.
void free_children(FvBookmark* b)
{
    while (FvBookmark* c = b->first) {
        b->first = c->next;
        free_children(c);
        mem_free(c);
    }
    b->last = nullptr;
}

// Links b before `before` in the parent (at the end when null).
void link_before(FvBookmark* parent, FvBookmark* b, FvBookmark* before)
{
    // b must be unlinked by now, as its old links are overwritten, and `before` must be a child of
    // this parent. With children A and C and `before` = C, b takes A as prev, then A's next and
    // C's prev are set to b.
    b->parent = parent;
    b->next = before;
    b->prev = before ? before->prev : parent->last;
    (b->prev ? b->prev->next : parent->first) = b;
    (before ? before->prev : parent->last) = b;
}

// The root is level 0, its children 1.
u32 level_of(const FvBookmark* b)
{
    u32 n = 0;
    for (; b && b->parent; b = b->parent) n++;
    return n;
}

// How many levels of folders the item is, itself included.
u32 folder_height(const FvBookmark* b)
{
    // A bookmark adds no level. A folder with only bookmarks in it has height 1, a folder holding
    // an empty folder has height 2.
    if (b->kind != FV_KIND_BOOKMARK_FOLDER) return 0;
    u32 h = 0;
    for (const FvBookmark* c = b->first; c; c = c->next) {
        const u32 k = folder_height(c);
        if (k > h) h = k;
    }
    return h + 1;
}

// Counts the parts of a path so that fv_bookmark_for_path can tell which of two folders lies
// deeper. "C:\a\b" gives 3; "C:\" gives 1, as a backslash at the end does not count.
u32 components(const wchar_t* path)
{
    u32 n = *path ? 1 : 0;
    for (; *path; path++)
        if (*path == L'\\' && path[1]) n++;
    return n;
}

// ---- the stored text ----

// Whole items only: an item cut at the capacity would be read back as
// another (a path cut short names another folder), so a piece that does not
// fit is taken back and nothing after it is written. Folders left open read
// back as closed at the end.
struct Out {
    char* p;
    u32 used, capacity;
    u32 mark = 0;
    bool full = false;
    // Marks the place that end() returns to if the piece did not fit. There is one mark, so pieces
    // cannot be nested.
    void begin() { mark = used; }
    void end()
    {
        if (full) used = mark;
    }
    // Once full is set it stays set, so a shorter text that comes later cannot slip in behind a
    // gap.
    void put(const char* s)
    {
        for (; *s && !full; s++) {
            if (used == capacity) full = true;
            else p[used++] = *s;
        }
    }
    // Writes each UTF-16 unit as four digits, low byte first: "A" (0x0041) becomes "4100". Names
    // with blanks, braces or line ends therefore cannot disturb the line format.
    void hex(const wchar_t* s)
    {
        static const char digits[] = "0123456789ABCDEF";
        for (; *s; s++) {
            const u16 c = (u16)*s;
            const u8 bytes[2] = {(u8)c, (u8)(c >> 8)};
            for (u8 b : bytes) {
                const char pair[3] = {digits[b >> 4], digits[b & 15], 0};
                put(pair);
            }
        }
    }
};

// A folder becomes a "fol" line with + for open or - for closed, a "{" line, its children, and a
// "}" line. A bookmark is one line with its path, then its name.
void write_level(const FvBookmark* parent, u32 depth, Out* out)
{
    for (const FvBookmark* c = parent->first; c && !out->full; c = c->next) {
        if (c->kind != FV_KIND_BOOKMARK_FOLDER && c->kind != FV_KIND_BOOKMARK) continue;
        out->begin();
        for (u32 i = 0; i < depth; i++) out->put("  ");
        if (c->kind == FV_KIND_BOOKMARK_FOLDER) {
            out->put(c->expanded ? "fol + " : "fol - ");
            out->hex(c->name);
            out->put("\n{\n");
            // The head is closed as a piece of its own before the children are written, because
            // they move the mark. If a child does not fit, the head and the children before it
            // stay.
            out->end();
            write_level(c, depth + 1, out);
            out->begin();
            out->put("}\n");
        } else {
            out->put("bkm ");
            out->hex(c->path);
            out->put(" ");
            out->hex(c->name);
            out->put("\n");
        }
        out->end();
    }
}

// A cursor over text that ends in a zero; each reader moves it past what it accepted.
struct In {
    const char* p;
    void blanks()
    {
        while (*p == ' ' || *p == '\t') p++;
    }
    // A line end, blanks before it allowed.
    bool line_end()
    {
        blanks();
        if (*p == '\r') p++;
        // The end of the text also counts as a line end, so the last line needs no newline.
        if (*p != '\n') return *p == 0;
        p++;
        return true;
    }
    // Matches a whole word only: "fol" is not found in "folder". Without a match the cursor stays
    // where it was, so the caller can try another word.
    bool word(const char* w)
    {
        const size_t n = strlen(w);
        if (strncmp(p, w, n) || (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n')) return false;
        p += n;
        return true;
    }
    static int digit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    // Hexadecimal UTF-16LE text: pairs up to the first other character, at
    // most the name's room; false when the text was longer.
    bool hex(wchar_t* out, u32 n)
    {
        blanks();
        u8 bytes[k_hex_bytes + 1];
        u32 count = 0, digits = 0;
        while (digit(p[0]) >= 0 && digit(p[1]) >= 0) {
            // Pairs beyond the buffer are still consumed, just not stored, so the cursor ends up
            // behind the text and the rest of the line can be read.
            if (count < k_hex_bytes) bytes[count++] = (u8)(digit(p[0]) << 4 | digit(p[1]));
            p += 2;
            digits += 2;
        }
        // Four digits make one character, so "41004200" has 8 digits and gives the 2 characters
        // "AB". A rest of fewer than four digits is dropped. The count is then limited to what was
        // stored and to the room in out, less one for the final zero.
        u32 chars = digits / 4;
        const u32 whole = chars;
        if (chars > count / 2) chars = count / 2;
        if (chars >= n) chars = n - 1;
        for (u32 i = 0; i < chars; i++) out[i] = (wchar_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
        out[chars] = 0;
        return chars == whole;
    }
};

// 0 the text ended, 1 a "}" ended the level, -1 a syntax error.
int parse_level(FvBookmark* parent, In* in)
{
    for (;;) {
        in->blanks();
        if (!*in->p) return 0;
        if (*in->p == '\r' || *in->p == '\n') { // an empty line
            in->line_end();
            continue;
        }
        if (in->word("fol")) {
            in->blanks();
            const char sign = *in->p;
            if (sign != '+' && sign != '-') return -1;
            in->p++;
            wchar_t name[FV_PATH_MAX + 1];
            // The result is not checked here: a folder name that is too long is cut and kept,
            // since it is only a label.
            in->hex(name, NEV_COUNTOF(name));
            if (!in->line_end()) return -1;
            in->blanks();
            if (*in->p != '{') return -1;
            in->p++;
            if (!in->line_end()) return -1;
            FvBookmark* f = fv_bookmark_folder_new(parent, name);
            if (!f) return -1;
            const int r = parse_level(f, in);
            // The flags are set before r is looked at, so a folder whose text broke off still
            // shows the children that were read. An empty folder stays closed whatever its sign.
            if (f->first) {
                f->has_sub = 1;
                f->expanded = sign == '+';
            }
            // An end of text or an error inside the folder is passed straight up through all
            // levels; only a "}" lets this level go on.
            if (r <= 0) return r;
            if (!in->line_end()) return -1;
            continue;
        }
        if (in->word("bkm")) {
            wchar_t path[FV_PATH_MAX + 1], name[FV_PATH_MAX + 1];
            // A path longer than a bookmark holds is left out: cut, it would
            // name another folder.
            const bool whole = in->hex(path, NEV_COUNTOF(path));
            // The name is read even when the path was too long, so that the line is consumed and
            // the next one can be parsed.
            in->hex(name, NEV_COUNTOF(name));
            if (!in->line_end()) return -1;
            if (whole && !fv_bookmark_new(parent, path, name)) return -1;
            continue;
        }
        if (*in->p == '}') {
            in->p++;
            return 1;
        }
        return -1;
    }
}

const wchar_t* tx(StringId id, const wchar_t* english) { return text_or(id, english); }

} // namespace

// The root is not part of the stored text, as write_level starts with its children; that is why
// the label is given anew on each creation. It starts open so that its children get rows.
FvBookmark* fv_bookmark_root_create(const wchar_t* label)
{
    FvBookmark* r = item_new(nullptr, FV_KIND_BOOKMARK_ROOT);
    if (!r) return nullptr;
    r->icon = FV_ICON_BOOKMARK_ROOT;
    r->expanded = 1;
    r->attrs = 0xA0000000u;
    wsb_copy(r->name, FV_PATH_MAX + 1, label);
    return r;
}

// A new folder lands one level below its parent, so the parent itself must be above the last
// level. A folder on the last level can still take bookmarks.
bool fv_bookmark_folder_room(const FvBookmark* parent)
{
    return !parent || level_of(parent) < FV_BOOKMARK_LEVELS;
}

FvBookmark* fv_bookmark_folder_new(FvBookmark* parent, const wchar_t* name)
{
    if (!fv_bookmark_folder_room(parent)) return nullptr;
    FvBookmark* b = item_new(parent, FV_KIND_BOOKMARK_FOLDER);
    if (!b) return nullptr;
    // A folder of bookmarks has no place on disk; its path is a made-up key from the counter, such
    // as "#:0" for the first one. The counter moves on only after the item was made.
    wsb_format(b->path, FV_PATH_MAX + 1, L"#:%u", fv_bookmark_counter++);
    wsb_copy(b->name, FV_PATH_MAX + 1, name);
    b->attrs = 0xA0000030u;
    b->icon = FV_ICON_BOOKMARK_FOLDER;
    return b;
}

// The path is not looked up on disk here, so the item gets the normal icon until
// fv_bookmarks_check runs.
FvBookmark* fv_bookmark_new(FvBookmark* parent, const wchar_t* path, const wchar_t* name)
{
    FvBookmark* b = item_new(parent, FV_KIND_BOOKMARK);
    if (!b) return nullptr;
    wsb_copy(b->path, FV_PATH_MAX + 1, path);
    wsb_copy(b->name, FV_PATH_MAX + 1, name);
    b->attrs = 0x60000000u;
    b->file_attrs = FILE_ATTRIBUTE_DIRECTORY;
    b->icon = FV_ICON_BOOKMARK;
    b->has_sub = 2;
    return b;
}

void fv_bookmark_free(FvBookmark* item)
{
    if (!item) return;
    free_children(item);
    // The root is only emptied, because it must outlive its items; its owner frees it.
    if (item->kind == FV_KIND_BOOKMARK_ROOT) {
        item->has_sub = 0;
        return;
    }
    // This may also close the parent, if the item was its last child.
    unlink(item);
    mem_free(item);
}

// An item counts as inside itself, which lets the drop check refuse a drop onto the dragged item
// with the same test.
bool fv_bookmark_inside(const FvBookmark* item, const FvBookmark* outer)
{
    for (; item; item = item->parent)
        if (item == outer) return true;
    return false;
}

// y is measured from the top of the row and h is the row's height. The outer quarters of a folder
// row, rounded up, mean before and after. With h = 18, q is 5: y 0 to 4 is before, 5 to 12 inside,
// 13 to 17 after. A bookmark row has no inside and is split in halves, here at 9.
u32 fv_bookmark_drop_place(const FvBookmark* target, i32 y, i32 h)
{
    if (!target || target->kind == FV_KIND_BOOKMARK_ROOT) return FV_DROP_INSIDE;
    if (target->kind == FV_KIND_BOOKMARK_FOLDER) {
        const i32 q = (h + 3) / 4;
        return y < q ? FV_DROP_BEFORE : y >= h - q ? FV_DROP_AFTER : FV_DROP_INSIDE;
    }
    return y < (h + 1) / 2 ? FV_DROP_BEFORE : FV_DROP_AFTER;
}

bool fv_bookmark_drop_allowed(const FvBookmark* item, const FvBookmark* target, u32 place)
{
    if (!item || item->kind == FV_KIND_BOOKMARK_ROOT) return false;
    // No target means the end of the root's list. That needs no level check, as an item cannot get
    // deeper by moving to the top level.
    if (!target) return true;
    // Moving a folder into its own subtree would cut that subtree off from the root and close it
    // into a ring.
    if (fv_bookmark_inside(target, item)) return false;
    // This drop and the next one would put the item back where it already is, so they are refused.
    if (place == FV_DROP_BEFORE && target == item->next) return false;
    if (place == FV_DROP_AFTER && target == item->prev) return false;
    if (place == FV_DROP_INSIDE && target->kind == FV_KIND_BOOKMARK) return false;
    if (place != FV_DROP_INSIDE && target->kind == FV_KIND_BOOKMARK_ROOT) return false;
    if (place == FV_DROP_NONE) return false;
    const FvBookmark* parent = place == FV_DROP_INSIDE ? target : target->parent;
    // The level of the new parent plus the folder levels that the item brings must stay within the
    // limit. A folder that holds another folder, dropped into a level 1 folder, needs 1 + 2 = 3
    // levels. A bookmark brings 0, so it fits even on the last level.
    return level_of(parent) + folder_height(item) <= FV_BOOKMARK_LEVELS;
}

bool fv_bookmark_move(FvBookmark* root, FvBookmark* item, FvBookmark* target, u32 place)
{
    if (!fv_bookmark_drop_allowed(item, target, place)) return false;
    // Unlinked before the new neighbours are read below: if the item was the target's first child,
    // target->first must already name the one after it.
    unlink(item);
    FvBookmark* parent;
    if (!target) {
        parent = root;
        link_before(parent, item, nullptr);
    } else if (place == FV_DROP_INSIDE) {
        parent = target;
        link_before(parent, item, target->first);
    } else {
        parent = target->parent;
        link_before(parent, item, place == FV_DROP_BEFORE ? target : target->next);
    }
    // Opens the new parent so that the moved item is visible. It also restores the flags that
    // unlink cleared if the item was the only child of this same parent.
    parent->expanded = 1;
    parent->has_sub = 1;
    return true;
}

// Finds the bookmark closest to the path. With bookmarks on "C:\a" (2 parts) and "C:\a\b" (3
// parts), "C:\a\b\c" gives the second. Of equally deep ones the first in tree order wins. Null
// when none covers the path.
FvBookmark* fv_bookmark_for_path(FvBookmark* root, const wchar_t* path)
{
    FvBookmark* best = nullptr;
    u32 best_n = 0;
    for (FvBookmark* b = root ? root->first : nullptr; b;) {
        if (b->kind == FV_KIND_BOOKMARK && b->path[0] && fv_path_covers(b->path, path)) {
            const u32 n = components(b->path);
            if (!best || n > best_n) best = b, best_n = n;
        }
        // Depth-first through the whole tree.
        if (b->first) b = b->first;
        else {
            while (b && !b->next && b != root) b = b->parent;
            // The climb stops at an item with a next sibling or at the root; reaching the root
            // means that the whole tree has been visited.
            b = b && b != root ? b->next : nullptr;
        }
    }
    return best;
}

void fv_bookmark_display_path(const FvBookmark* item, wchar_t* out, u32 n)
{
    if (!n) return;
    out[0] = 0;
    if (!item) return;
    // A bookmark shows the folder it points to; any other item shows the names from the root down
    // to itself, such as "Bookmark / Work / Old".
    if (item->kind == FV_KIND_BOOKMARK) {
        wsb_copy(out, n, item->path);
        return;
    }
    const FvBookmark* chain[64];
    u32 depth = 0;
    for (const FvBookmark* b = item; b && depth < 64; b = b->parent) chain[depth++] = b;
    WStrBuilder sb;
    wsb_init(&sb, out, n);
    // The chain was collected from the item upwards, so it is written backwards. Entry 0 is the
    // item itself and gets no separator after it.
    for (u32 i = depth; i-- > 0;) {
        wsb_append(&sb, chain[i]->name);
        if (i) wsb_append(&sb, L" / ");
    }
}

// Brings the icons up to date with the disk. It asks the file system once per local bookmark, on
// the calling thread.
void fv_bookmarks_check(FvBookmark* root)
{
    for (FvBookmark* b = root ? root->first : nullptr; b;) {
        if (b->kind == FV_KIND_BOOKMARK) {
            if (b->path[0] == L'\\' && b->path[1] == L'\\') {
                // A remote folder is not looked at (that can take long).
                b->icon = FV_ICON_BOOKMARK;
                b->file_attrs = FILE_ATTRIBUTE_DIRECTORY;
            } else {
                const DWORD a = GetFileAttributesW(b->path);
                if (a == INVALID_FILE_ATTRIBUTES) {
                    // file_attrs keeps its earlier value while the folder is missing; a later
                    // check that finds the folder brings back the normal icon too.
                    b->icon = FV_ICON_BOOKMARK_MISSING;
                } else {
                    b->icon = FV_ICON_BOOKMARK;
                    b->file_attrs = a;
                }
            }
        }
        if (b->first) b = b->first;
        else {
            while (b && !b->next && b != root) b = b->parent;
            b = b && b != root ? b->next : nullptr;
        }
    }
}

// Numbers a folder before the folders inside it. The count is shared through the pointer, so no
// number is used twice in the tree.
static void renumber(FvBookmark* parent, u32* n)
{
    for (FvBookmark* c = parent->first; c; c = c->next)
        if (c->kind == FV_KIND_BOOKMARK_FOLDER) {
            wsb_format(c->path, FV_PATH_MAX + 1, L"#:%u", (*n)++);
            renumber(c, n);
        }
}

void fv_bookmarks_renumber(FvBookmark* root)
{
    if (!root) return;
    u32 n = 0;
    renumber(root, &n);
    // The next new folder continues after the highest number given: three folders take 0 to 2 and
    // the counter becomes 3. Keys taken from folder paths before this call no longer fit.
    fv_bookmark_counter = n;
}

// Returns the number of bytes used. No final zero is written, so the caller must go by the length.
u32 fv_bookmarks_write(const FvBookmark* root, char* out, u32 capacity)
{
    Out o = {out, 0, capacity};
    if (root) write_level(root, 0, &o);
    return o.used;
}

// Adds to what the root already holds. After a syntax error the items read up to that point stay
// in the tree.
bool fv_bookmarks_parse(FvBookmark* root, const char* text)
{
    In in = {text};
    if (parse_level(root, &in) >= 0) return true;
    err_inv(L"Syntax error.\n");
    return false;
}

void fv_bookmarks_load()
{
    if (!fv_bookmark_root || !file_viewer_host.bytes_read) return;
    // One byte more than is read, for the zero that the parser needs to find the end.
    auto* buffer = static_cast<char*>(mem_alloc(k_text_bytes + 1));
    if (!buffer) return;
    u32 got = 0;
    if (file_viewer_host.bytes_read(k_record, buffer, k_text_bytes, &got) == 0) {
        buffer[got < k_text_used ? got : k_text_used] = 0;
        fv_bookmarks_parse(fv_bookmark_root, buffer);
    }
    mem_free(buffer);
}

void fv_bookmarks_save()
{
    if (!fv_bookmark_root || !file_viewer_host.bytes_write) return;
    auto* buffer = static_cast<char*>(mem_alloc(k_text_bytes));
    if (!buffer) return;
    // The host is called even when n is 0, so a tree that the user has emptied is passed on as
    // well.
    const u32 n = fv_bookmarks_write(fv_bookmark_root, buffer, k_text_bytes);
    file_viewer_host.bytes_write(k_record, buffer, n);
    mem_free(buffer);
}

// ---- rows ----

static void rows_add(HWND box, FvBookmark* b, u16 depth)
{
    // The depth is kept in the item because fv_bookmark_row_draw needs it for the indent and gets
    // nothing but the item.
    b->depth = depth;
    const LRESULT at = SendMessageW(box, LB_ADDSTRING, 0, (LPARAM)b->name);
    SendMessageW(box, LB_SETITEMDATA, at, (LPARAM)b);
    if (b->expanded)
        for (FvBookmark* c = b->first; c; c = c->next) rows_add(box, c, (u16)(depth + 1));
}

void fv_bookmark_rows_fill(HWND box, FvBookmark* root, const FvBookmark* current)
{
    // Kept because clearing the list scrolls it back to the top. It is restored after the
    // selection is set, as selecting a row can scroll the list too.
    const LRESULT top = SendMessageW(box, LB_GETTOPINDEX, 0, 0);
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    if (root) rows_add(box, root, 0);
    const LRESULT n = SendMessageW(box, LB_GETCOUNT, 0, 0);
    // If the current item lies in a closed folder it has no row, and nothing is selected.
    for (LRESULT i = 0; i < n; i++)
        if (fv_bookmark_at_row(box, i) == current) SendMessageW(box, LB_SETCURSEL, i, 0);
    SendMessageW(box, LB_SETTOPINDEX, top, 0);
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
}

// A row number outside the list, such as the -1 of an empty selection, makes the list box return
// LB_ERR, which becomes null here.
FvBookmark* fv_bookmark_at_row(HWND box, LRESULT row)
{
    const LRESULT d = SendMessageW(box, LB_GETITEMDATA, row, 0);
    return d == LB_ERR ? nullptr : reinterpret_cast<FvBookmark*>(d);
}

// ---- commands ----

bool fv_bookmark_cmd_new_folder(HWND owner, FvBookmark* parent)
{
    if (!parent || (parent->kind != FV_KIND_BOOKMARK_ROOT && parent->kind != FV_KIND_BOOKMARK_FOLDER)) return false;
    wchar_t where[FV_PATH_MAX * 2], name[257] = {};
    fv_bookmark_display_path(parent, where, NEV_COUNTOF(where));
    if (fv_name_dialog(owner, tx(Text_NewBkmFolder, L"Create New Bookmark Folder"), tx(Text_ParentRow, L"Parent :"),
                       where, tx(Text_NameEmpty, L"Name is not inputted."), name) != 1)
        return false;
    // Fails when the parent is already on the last level. The parent's flags are then left
    // untouched, so it does not look as if it had gained a child.
    if (!fv_bookmark_folder_new(parent, name)) return false;
    parent->expanded = 1;
    parent->has_sub = 1;
    return true;
}

// Changes only the label. The path, be it a disk folder or a folder's key, stays as it is.
bool fv_bookmark_cmd_rename(HWND owner, FvBookmark* item)
{
    if (!item || (item->kind != FV_KIND_BOOKMARK && item->kind != FV_KIND_BOOKMARK_FOLDER)) return false;
    wchar_t name[257];
    wsb_copy(name, NEV_COUNTOF(name), item->name);
    const wchar_t* title = item->kind == FV_KIND_BOOKMARK ? tx(Text_RenameBookmark, L"Rename Bookmark")
                                                          : tx(Text_RenameBkmFolder, L"Rename Bookmark Folder");
    if (fv_name_dialog(owner, title, nullptr, nullptr, tx(Text_NameEmpty, L"Name is not inputted."), name) != 1)
        return false;
    wsb_copy(item->name, FV_PATH_MAX + 1, name);
    return true;
}

bool fv_bookmark_cmd_delete(HWND owner, FvBookmark* item)
{
    if (!item || (item->kind != FV_KIND_BOOKMARK && item->kind != FV_KIND_BOOKMARK_FOLDER)) return false;
    const bool folder = item->kind == FV_KIND_BOOKMARK_FOLDER;
    wchar_t where[FV_PATH_MAX * 2], text[FV_PATH_MAX * 3];
    fv_bookmark_display_path(item, where, NEV_COUNTOF(where));
    wsb_format(text, NEV_COUNTOF(text), L"%s\n- %s",
               folder ? tx(Text_DeleteBkmFolderAsk, L"Do you delete this bookmark folder?")
                      : tx(Text_DeleteBookmarkAsk, L"Do you delete this bookmark?"),
               where);
    const wchar_t* title =
        folder ? tx(Text_DeleteBkmFolder, L"Delete Bookmark Folder") : tx(Text_DeleteBookmark, L"Delete Bookmark");
    if (err_message_box(owner, text, title, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    // A folder takes everything inside it along. After a true result the caller's pointer to the
    // item must not be used any more.
    fv_bookmark_free(item);
    return true;
}

bool fv_bookmark_cmd_add(HWND owner, FvBookmark* root, const wchar_t* folder, const wchar_t* name)
{
    if (!root || !folder || !folder[0]) return false;
    wchar_t typed[257];
    wsb_copy(typed, NEV_COUNTOF(typed), name ? name : L"");
    if (fv_name_dialog(owner, tx(Text_AddBookmark, L"Add Bookmark"), tx(Text_TargetRow, L"Target :"), folder,
                       tx(Text_NameEmpty, L"Name is not inputted."), typed) != 1)
        return false;
    FvBookmark* b = fv_bookmark_new(root, folder, typed);
    if (!b) return false;
    root->expanded = 1;
    root->has_sub = 1;
    // Looks at the disk so that the new bookmark gets its real attributes, or the missing icon, at
    // once; the other bookmarks are refreshed along with it.
    fv_bookmarks_check(root);
    return true;
}

// Points bookmarks at a folder's new place and returns how many changed. From "C:\a" to "D:\b",
// "C:\a\x" becomes "D:\b\x", while "C:\ab" stays because the prefix must end at a backslash or at
// the end of the path. `from` therefore has to come without a final backslash. Case is ignored.
u32 fv_bookmarks_rewrite(FvBookmark* root, const wchar_t* from, const wchar_t* to)
{
    const size_t n = wcslen(from);
    u32 count = 0;
    for (FvBookmark* b = root ? root->first : nullptr; b;) {
        if (b->kind == FV_KIND_BOOKMARK && !_wcsnicmp(b->path, from, n) && (b->path[n] == 0 || b->path[n] == L'\\')) {
            wchar_t path[FV_PATH_MAX * 2];
            wsb_format(path, NEV_COUNTOF(path), L"%s%s", to, b->path + n);
            // A result longer than a bookmark can hold leaves the old path in place and is not
            // counted.
            if (wcslen(path) <= FV_PATH_MAX) {
                wsb_copy(b->path, FV_PATH_MAX + 1, path);
                count++;
            }
        }
        if (b->first) b = b->first;
        else {
            while (b && !b->next && b != root) b = b->parent;
            b = b && b != root ? b->next : nullptr;
        }
    }
    return count;
}

void fv_bookmark_row_draw(const DRAWITEMSTRUCT* d, u32 mark, bool target)
{
    // Windows sends this number when an empty list box has to draw its focus, and there is no item
    // to read then.
    if (d->itemID == (UINT)-1) return;
    auto* b = reinterpret_cast<FvBookmark*>(d->itemData);
    const bool sel = (d->itemState & ODS_SELECTED) != 0;
    FillRect(d->hDC, &d->rcItem, GetSysColorBrush(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (!b) return;
    RECT r = d->rcItem;
    // Each level moves the row 12 pixels to the right: depth 2 starts at 4 + 24 = 28.
    r.left += 4 + b->depth * 12;
    // During a drag the mark shows where the item would land: a frame for inside, a line at the
    // top edge for before or at the bottom edge for after. Its fill covers the selection colour.
    if (mark != FV_DROP_NONE) {
        RECT t = {r.left, r.top, r.right, r.bottom};
        HBRUSH fill = CreateSolidBrush(RGB(0xFF, 0xE0, 0xF0));
        FillRect(d->hDC, &t, fill);
        DeleteObject(fill);
        HBRUSH pen = CreateSolidBrush(RGB(0xFF, 0x00, 0x80));
        if (mark == FV_DROP_INSIDE) {
            const RECT sides[] = {{t.left, t.top, t.right, t.top + 2},
                                  {t.left, t.bottom - 2, t.right, t.bottom},
                                  {t.left, t.top, t.left + 2, t.bottom},
                                  {t.right - 2, t.top, t.right, t.bottom}};
            for (const RECT& s : sides) FillRect(d->hDC, &s, pen);
        } else {
            const RECT line = mark == FV_DROP_BEFORE ? RECT{t.left, t.top, t.right, t.top + 2}
                                                     : RECT{t.left, t.bottom - 2, t.right, t.bottom};
            FillRect(d->hDC, &line, pen);
        }
        // Brushes from CreateSolidBrush must be deleted after each draw, unlike the system brush
        // used for the background.
        DeleteObject(pen);
    } else if (target) {
        HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
        FrameRect(d->hDC, &d->rcItem, frame);
        DeleteObject(frame);
    }
    SetBkMode(d->hDC, TRANSPARENT);
    const bool missing = b->icon == FV_ICON_BOOKMARK_MISSING;
    // The highlight text colour is used only without a drop mark, since the mark's pale fill has
    // replaced the dark background by then.
    SetTextColor(d->hDC, sel && mark == FV_DROP_NONE ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                         : missing                   ? GetSysColor(COLOR_GRAYTEXT)
                                                     : GetSysColor(COLOR_WINDOWTEXT));
    RECT m = r;
    m.right = m.left + 12;
    // A folder without children shows no sign, as there is nothing to open.
    const wchar_t* expander = b->kind == FV_KIND_BOOKMARK ? L" " : !b->first ? L" " : b->expanded ? L"-" : L"+";
    DrawTextW(d->hDC, expander, -1, &m, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    r.left += 14;
    // Folders of bookmarks are marked apart from the bookmarks they hold.
    wchar_t text[FV_PATH_MAX + 8];
    wsb_format(text, NEV_COUNTOF(text), b->kind == FV_KIND_BOOKMARK ? L"%s" : L"[%s]", b->name);
    // DT_NOPREFIX shows an "&" in a name as it is instead of underlining the next letter.
    DrawTextW(d->hDC, text, -1, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}
