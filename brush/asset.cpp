#include "brush/asset.h"

#include "foundation/err.h"
#include "foundation/hash.h"
#include "foundation/mem.h"

#include <cwchar>

namespace {

u32 id_bucket(u32 id) { return hash_fold(id, 9); }

void index_add(AssetList* list, AssetItem* item)
{
    AssetItem** slot = &list->id_index[id_bucket(item->id)];
    for (AssetItem* p = *slot; p; p = p->id_next)
        if (p->id == item->id) {
            err_app(6, L"Asitem Key conflicted.");
            return;
        }
    item->id_next = *slot;
    *slot = item;
}

void index_remove(AssetList* list, AssetItem* item)
{
    for (AssetItem** p = &list->id_index[id_bucket(item->id)]; *p; p = &(*p)->id_next)
        if (*p == item) {
            *p = item->id_next;
            item->id_next = nullptr;
            return;
        }
}

void item_free(AssetItem* item)
{
    if (item->data && item->release) item->release(item->data);
    mem_free(item);
}

} // namespace

AssetList* asset_list_create(u32 type, AssetReleaseFn release, const wchar_t* folder)
{
    auto* list = (AssetList*)mem_alloc_zero(sizeof(AssetList));
    if (!list) return nullptr;
    list->type = type;
    list->release = release;
    if (folder) wcsncpy(list->folder, folder, ASSET_PATH_MAX - 1);
    return list;
}

void asset_list_destroy(AssetList** var)
{
    AssetList* list = *var;
    if (!list) return;
    *var = nullptr;
    for (AssetItem* it = list->unorganized.first; it;) {
        AssetItem* next = it->next;
        index_remove(list, it);
        it->group = nullptr;
        asset_item_release(&it);
        it = next;
    }
    for (u32 i = 0; i < list->builtin_count; i++) {
        index_remove(list, list->builtin[i]);
        asset_item_release(&list->builtin[i]);
    }
    mem_free(list);
}

AssetItem* asset_item_create(AssetList* list, AssetGroup* group, u32 kind, const wchar_t* folder,
                             const wchar_t* name, const wchar_t* ext)
{
    auto* item = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
    if (!item) return nullptr;
    item->refs = 1;
    item->flags = ASSET_ITEM_FILE;
    item->kind = kind;
    item->id = list->next_id++;
    item->release = list->release;
    swprintf(item->path, ASSET_PATH_MAX, L"%ls\\%ls", folder ? folder : L"", name ? name : L"");
    if (ext) wcsncpy(item->ext, ext, ASSET_EXT_MAX - 1);
    AssetGroup* g = group ? group : &list->unorganized;
    item->group = g;
    item->prev = g->last;
    if (g->last)
        g->last->next = item;
    else
        g->first = item;
    g->last = item;
    item->index = (i32)g->count++;
    index_add(list, item);
    return item;
}

AssetItem* asset_builtin_item_add(AssetList* list, u32 id, u32 kind, u32 name_id)
{
    if (list->builtin_count >= ASSET_BUILTIN_MAX) return nullptr;
    auto* item = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
    if (!item) return nullptr;
    item->refs = 1;
    item->flags = ASSET_ITEM_BUILTIN;
    item->id = id;
    item->kind = kind;
    item->name_id = name_id;
    list->builtin[list->builtin_count++] = item;
    if (list->next_id <= id) list->next_id = id + 1;
    index_add(list, item);
    return item;
}

AssetItem* asset_find_by_id(const AssetList* list, u32 id)
{
    if (!list) return nullptr;
    for (AssetItem* p = list->id_index[id_bucket(id)]; p; p = p->id_next)
        if (p->id == id) return p;
    return nullptr;
}

AssetItem* asset_item_addref(AssetItem* item)
{
    if (item) item->refs++;
    return item;
}

void asset_item_release(AssetItem** var)
{
    AssetItem* item = *var;
    if (!item) return;
    *var = nullptr;
    if (--item->refs > 0) return;
    item_free(item);
}
