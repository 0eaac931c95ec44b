// Asset lists of a folder of 10000 swatch files (the scan's limit), in the
// shell's logical name order: the scan with the indexing of every item and
// the default arrangement (items per second), and the set file of the
// unorganized group written and read back (bytes per second).
#include <benchmark/benchmark.h>

#include "brush/asset.h"
#include "foundation/mem.h"
#include "foundation/setfile.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Both benchmarks work on one folder of empty swatch files, built on the first call of folder()
// and removed at process exit. One loads a new asset list from it on every pass. The other loads a
// list once before timing, then saves the unorganized group, reads the text back and places the
// items again from it, so each pass starts with the group refilled by the last.
const AssetTag TAG = {0, "swat"};
const AssetTagTable TAGS = {&TAG, 1};
const AssetListDescriptor DESC = {ASSET_DESC_ITEMS | ASSET_DESC_GROUPS | ASSET_DESC_ORDER, 0, L".nevswat", nullptr,
                                  nullptr};

// A fresh folder under the temporary folder, emptied and removed at exit.
struct ScratchFolder {
    std::wstring p;
    ScratchFolder()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // GetTempPathW returns a path that ends in a backslash, so none is added. The process id
        // keeps two runs at the same time in separate folders.
        p = std::wstring(tmp) + L"nevbench_assets_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(p.c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        // The subfolder goes first, because RemoveDirectoryW fails on a folder that still holds
        // anything.
        for (const wchar_t* sub : {L"\\bak", L""}) {
            const std::wstring d = p + sub;
            WIN32_FIND_DATAW f;
            HANDLE h = FindFirstFileW((d + L"\\*").c_str(), &f);
            if (h != INVALID_HANDLE_VALUE) {
                do
                    if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((d + L"\\" + f.cFileName).c_str());
                while (FindNextFileW(h, &f));
                FindClose(h);
            }
            RemoveDirectoryW(d.c_str());
        }
    }
    const std::wstring& path() const { return p; }
};

struct Folder {
    ScratchFolder dir;
    Folder()
    {
        mem_init();
        CreateDirectoryW((dir.path() + L"\\bak").c_str(), nullptr);
        // The library is never unloaded, so the function pointer stays valid. If the library or
        // the function is not found, asset_name_compare keeps the value it had.
        if (HMODULE shl = LoadLibraryW(L"shlwapi.dll"))
            if (auto f = (AssetNameCompare)(void*)GetProcAddress(shl, "StrCmpLogicalW")) asset_name_compare = f;
        for (int i = 0; i < ASSET_ITEMS_MAX; i++) {
            // 7919 shares no factor with 10000, so every number from 0 to 9999 comes up once, but
            // out of order: 0, 7919, 5838 and so on. The files are thus not created in name order.
            std::wstring p = dir.path() + L"\\Swatch set " + std::to_wstring((i * 7919) % ASSET_ITEMS_MAX) + L".nevswat";
            HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(h);
        }
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

void BM_ScanAndArrange(benchmark::State& state)
{
    // Taken before the loop, so building the folder is not timed.
    const std::wstring& path = folder().dir.path();
    for (auto _ : state) {
        AssetList* list = asset_list_create(1, nullptr, path.c_str());
        if (asset_list_load(list, path.c_str(), &DESC, &TAGS) != 0 || list->unorganized.count != ASSET_ITEMS_MAX)
            state.SkipWithError("the folder did not load whole");
        asset_list_destroy(&list);
    }
    state.SetItemsProcessed((i64)state.iterations() * ASSET_ITEMS_MAX);
}

void BM_SetFileWriteAndRead(benchmark::State& state)
{
    const std::wstring& path = folder().dir.path();
    AssetList* list = asset_list_create(1, nullptr, path.c_str());
    asset_list_load(list, path.c_str(), &DESC, &TAGS);
    std::vector<char> text(SETTINGS_TEXT_CAPACITY);
    const std::wstring set = path + L"\\_0.nevaset", bak = path + L"\\bak\\_0.nevaset";
    u64 bytes = 0;
    for (auto _ : state) {
        list->unorganized.modified = 1;
        if (asset_set_save(list, path.c_str(), &TAGS) != 0) state.SkipWithError("the save failed");
        u32 length = 0;
        if (settings_file_read(text.data(), set.c_str(), &length) != 0) state.SkipWithError("the read failed");
        // Back to the pool, then placed again by the text just read.
        for (AssetItem* it = list->unorganized.first; it; it = it->next) it->placed = 0;
        // Takes the head each time, since appending to the pool relinks the item and its next
        // pointer no longer leads through this group.
        while (AssetItem* it = list->unorganized.first) {
            asset_item_unlink(it);
            asset_group_append_item(&list->pool, it);
        }
        if (asset_set_read_text(list, &TAGS, text.data(), set.c_str()) != 0) state.SkipWithError("the read failed");
        // Counts the file's length once per pass, though the pass both writes and reads it.
        bytes += length;
    }
    state.SetBytesProcessed((i64)bytes);
    asset_list_destroy(&list);
    // Leaves the folder with just its swatch files for a benchmark that runs later.
    DeleteFileW(set.c_str());
    DeleteFileW(bak.c_str());
}

} // namespace

BENCHMARK(BM_ScanAndArrange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFileWriteAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
