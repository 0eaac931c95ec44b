// Shape items of the brush form and scattering shape lists: their images
// beside the ".ini" file, kept as sub-images in three order lists whose
// arrangement the ".ini" file's section Orders stores.
#include "brush/asset.h"
#include "brush/shapeparams.h"

#include "foundation/err.h"
#include "foundation/filefind.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The order lists, the gathering list in shape_orders_read and the list's pool are all walked
// through the same next field, so a sub-image must leave one list before it enters another.
const size_t ITEM_LINKS = offsetof(AssetItem, next);

ListHead* order_list(AssetItem* item, u32 k) { return reinterpret_cast<ListHead*>(&item->orders[k]); }

void order_append(AssetItem* item, u32 k, AssetItem* sub)
{
    itemlist_insert_before<ITEM_LINKS>(&item->orders[k], nullptr, sub);
}

// ListOps::remove works on the plain head and leaves the count alone, so the count is lowered here
// by hand.
void order_remove(AssetItem* item, u32 k, AssetItem* sub)
{
    ListOps<ITEM_LINKS>::remove(order_list(item, k), sub);
    item->orders[k].count--;
}

AssetItem* sub_of(void* p) { return static_cast<AssetItem*>(p); }

// A decimal number and nothing else (a leading "+" allowed); false for
// anything else, so a stray word never names image 0.
bool parse_index(const wchar_t* s, u32* out)
{
    // A lone "+" or an empty string fails, and out is written only on success.
    if (*s == L'+') s++;
    if (!*s) return false;
    u32 v = 0;
    for (; *s; s++) {
        if (*s < L'0' || *s > L'9') return false;
        v = v * 10 + (u32)(*s - L'0');
        // Tested after each digit, so v cannot overflow: 65535 passes, while 65536 is refused
        // before another digit is read.
        if (v > 0xFFFF) return false;
    }
    *out = v;
    return true;
}

// "-" and "." belong to a word so that "-1" or "3.5" reaches parse_index whole and is refused,
// instead of being read as 1, or as 3 and 5.
bool word_char(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' ||
           c == L'+' || c == L'-' || c == L'.';
}

} // namespace

bool asset_item_is_shape(const AssetList* list, const AssetItem* item)
{
    if (!list || !item || !(item->flags & ASSET_ITEM_FILE)) return false;
    return (list->type == ASSET_TYPE_FORMS && item->kind == ASSET_KIND_SHAPE) ||
           (list->type == ASSET_TYPE_SCATTERS && item->kind == ASSET_KIND_SCATTER);
}

// Sums the lists instead of using image_count, which stays behind until shape_orders_read rebuilds
// it.
u32 asset_subimage_count(const AssetItem* item)
{
    return (u32)(item->orders[0].count + item->orders[1].count + item->orders[2].count);
}

// Returns null when memory runs out, with the item unchanged. The new image goes to the end of
// list 0 and is missing from image_table until shape_orders_read runs.
AssetItem* asset_subimage_add(AssetItem* item, u32 index, u64 time)
{
    auto* sub = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
    if (!sub) return nullptr;
    sub->refs = 1;
    sub->flags = ASSET_ITEM_FILE;
    sub->id = index;
    sub->kind = item->kind;
    sub->time = time;
    wcscpy(sub->ext, L".bmp");
    // Folder part of the item's path, then the image's own base name.
    const size_t folder_len = (size_t)(item->name - item->path);
    wmemcpy(sub->path, item->path, folder_len);
    // Image 0 carries the plain name; image 3 of "leaf" becomes "leaf~3".
    if (index == 0) wsb_copy(sub->path + folder_len, (u32)(ASSET_PATH_MAX - folder_len), item->name);
    else wsb_format(sub->path + folder_len, (u32)(ASSET_PATH_MAX - folder_len), L"%s~%u", item->name, index);
    // name points into this item's own path buffer, so a bytewise copy of the struct would still
    // point at the original.
    sub->name = sub->path + folder_len;
    order_append(item, 0, sub);
    return sub;
}

void asset_subimages_clear(AssetItem* item)
{
    for (u32 k = 0; k < 3; k++) {
        while (item->orders[k].first) {
            AssetItem* sub = sub_of(item->orders[k].first);
            // Unlinked before the release, because the links lie inside the item that the release
            // may free.
            order_remove(item, k, sub);
            asset_item_release(&sub);
        }
    }
    item->image_count = 0;
}

// Walks the folder once and hands each image to an item already in the list, so the items must be
// there before the call. On ERR_NOMEM the images added so far stay, but their orders have not been
// read.
ErrorCode asset_scan_shape_images(AssetList* list, const wchar_t* folder, const AssetListDescriptor* desc)
{
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, L"%s\\*", folder);
    // A missing or empty folder counts as a finished walk, so the orders are still read below.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) e = ERROR_NO_MORE_FILES;
    else if (e) return err_sys(e);
    WIN32_FIND_DATAW d;
    while (find && (e = file_find_next(find, &d)) == 0) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t base[MAX_PATH];
        wsb_copy(base, NEV_COUNTOF(base), d.cFileName);
        // The last dot counts: "a.b.bmp" has the base name "a.b".
        wchar_t* dot = wcsrchr(base, L'.');
        if (!dot || _wcsicmp(dot, L".bmp") != 0) continue;
        *dot = 0;
        if (wcschr(base, L'^')) continue;
        u32 index = 0;
        if (wchar_t* tilde = wcschr(base, L'~')) {
            // "leaf~2" gives item "leaf" and image 2, and plain "leaf" gives image 0. "leaf~",
            // "leaf~x" and "leaf~1~2" are skipped.
            if (!parse_index(tilde + 1, &index)) continue;
            *tilde = 0;
        }
        AssetItem* item = asset_find_by_name(list, desc->kind, base);
        if (!item || asset_subimage_count(item) >= ASSET_SHAPE_IMAGES) continue;
        // "name~07" and "name~7" would both be image 7: the first found stays.
        bool taken = false;
        // List 0 alone is enough for images added by this scan: they move to lists 1 and 2 only in
        // shape_orders_read, which runs after the loop.
        for (void* p = item->orders[0].first; p && !taken; p = sub_of(p)->next) taken = sub_of(p)->id == index;
        if (taken) continue;
        if (!asset_subimage_add(item, index,
                                ((u64)d.ftLastWriteTime.dwHighDateTime << 32) | d.ftLastWriteTime.dwLowDateTime)) {
            file_find_close(&find);
            return ERR_NOMEM;
        }
    }
    file_find_close(&find);
    if (e != ERROR_NO_MORE_FILES) return err_sys(e);
    for (AssetItem* it = list->pool.first; it; it = it->next)
        if (it->kind == ASSET_KIND_SHAPE || it->kind == ASSET_KIND_SCATTER) shape_orders_read(it);
    return 0;
}

// Redistributes the images by the keys "1" to "3", then rebuilds image_table as pairs of list and
// id. With images 0 to 3, "1" holding "2 0" and "2" holding "3", the lists become 2 0 1, then 3,
// then none, and the table (0,2) (0,0) (0,1) (1,3).
void shape_orders_read(AssetItem* item)
{
    // Every sub-image into one list, list after list and in order.
    CountedListHead all = {};
    for (u32 k = 0; k < 3; k++) {
        while (item->orders[k].first) {
            AssetItem* sub = sub_of(item->orders[k].first);
            order_remove(item, k, sub);
            itemlist_insert_before<ITEM_LINKS>(&all, nullptr, sub);
        }
    }
    // Read as the shape's parameters are read and as the orders are written:
    // the settings writer's own format, whatever its encoding.
    const std::wstring ini = shape_ini_path(item);
    for (u32 k = 0; k < 3; k++) {
        const char key[2] = {(char)('1' + k), 0};
        std::string value;
        shape_ini_get(ini.c_str(), "Orders", key, &value);
        for (const char* p = value.c_str(); *p;) {
            if (!word_char(*p)) {
                p++;
                continue;
            }
            wchar_t word[33];
            u32 n = 0;
            // Characters past the 32nd are dropped but still walked over, so the tail of a long
            // word is not read as a word of its own.
            for (; word_char(*p); p++)
                if (n < 32) word[n++] = *p;
            word[n] = 0;
            u32 id = 0;
            if (!parse_index(word, &id)) continue;
            // Taken images leave this list, so a repeated id finds nothing the second time and its
            // first mention wins; an unknown id is ignored too.
            for (void* q = all.first; q; q = sub_of(q)->next) {
                AssetItem* sub = sub_of(q);
                if (sub->id != id) continue;
                ListOps<ITEM_LINKS>::remove(reinterpret_cast<ListHead*>(&all), sub);
                all.count--;
                order_append(item, k, sub);
                // The search has to stop here: the append has changed sub's next, which now
                // belongs to the order list.
                break;
            }
        }
    }
    // Images that no key named go to the end of list 0, so none is lost when the section is absent
    // or older than the files.
    while (all.first) {
        AssetItem* sub = sub_of(all.first);
        ListOps<ITEM_LINKS>::remove(reinterpret_cast<ListHead*>(&all), sub);
        all.count--;
        order_append(item, 0, sub);
    }
    item->image_count = 0;
    for (u32 k = 0; k < 3; k++)
        for (void* q = item->orders[k].first; q && item->image_count < ASSET_SHAPE_IMAGES; q = sub_of(q)->next) {
            item->image_table[item->image_count][0] = (u8)k;
            item->image_table[item->image_count][1] = (u8)sub_of(q)->id;
            item->image_count++;
        }
}

// Writes ids separated by spaces, the form shape_orders_read splits again. An empty list gives an
// empty value, which reads back as no words.
ErrorCode shape_orders_write(const AssetItem* item)
{
    const std::wstring ini = shape_ini_path(item);
    // Through the settings writer: a failed write leaves the file as it was.
    ShapeIniKey keys[3] = {{"1", {}}, {"2", {}}, {"3", {}}};
    for (u32 k = 0; k < 3; k++)
        for (void* q = item->orders[k].first; q; q = sub_of(q)->next) {
            if (!keys[k].value.empty()) keys[k].value += ' ';
            keys[k].value += std::to_string(sub_of(q)->id);
        }
    return shape_ini_set(ini.c_str(), "Orders", keys, 3);
}
