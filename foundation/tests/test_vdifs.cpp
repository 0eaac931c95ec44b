/*
 * Writes files into a container held in one host file, closes it, reopens it read-only and checks
 * names, contents, times and directory slots. The helpers put and get each open, transfer and
 * close a single file, so the tests hold no file open between steps unless they do it themselves.
 * Later steps damage the host file's bytes directly, which is done only while the container is
 * closed.
 */
#include <gtest/gtest.h>

#include "foundation/procenv.h"

#include "foundation/vdifs.h"

#include "file_fixture.h"
#include "quiet_log.h"

#include <cstring>
#include <cwchar>
#include <io.h>
#include <string>
#include <vector>

namespace {

// The leading slash is not counted in units. The fill runs through twenty consecutive characters,
// which stay letters for the fills used here, and different fills give different names.
std::wstring name_of(u32 units, wchar_t fill)
{
    std::wstring n = L"/";
    for (u32 i = 0; i < units; i++) n += (wchar_t)(fill + i % 20);
    return n;
}

ErrorCode put(VdifsContainer* c, const std::wstring& path, const std::vector<u8>& bytes, const FILETIME* t = nullptr)
{
    VdifsFile* f = nullptr;
    ErrorCode r = vdifs_file_open(c, &f, 2, 1, path.c_str());
    if (r) return r;
    // The close runs even when the write or the time failed, and the earlier error is the one
    // returned.
    r = vdifs_file_write(f, bytes.data(), (i32)bytes.size());
    if (!r && t) r = vdifs_file_time_set(f, *t);
    ErrorCode r2 = vdifs_file_close(&f);
    return r ? r : r2;
}

ErrorCode get(VdifsContainer* c, const std::wstring& path, std::vector<u8>* out, FILETIME* t = nullptr)
{
    VdifsFile* f = nullptr;
    ErrorCode r = vdifs_file_open(c, &f, 3, 0, path.c_str());
    if (r) return r;
    // Sized from the open file's own record, so the caller needs no length; an empty file skips
    // the read.
    out->assign(f->fcb.size, 0);
    if (!out->empty()) r = vdifs_file_read(f, out->data(), (i32)out->size());
    if (t) vdifs_file_time_get(f, t);
    ErrorCode r2 = vdifs_file_close(&f);
    return r ? r : r2;
}

// The cast comes before the shift, since shifting the 32-bit half by 32 would be undefined.
u64 ft64(const FILETIME& t) { return (u64)t.dwHighDateTime << 32 | t.dwLowDateTime; }

} // namespace

TEST(Vdifs, NewContainerNamesAndTimesSurviveReopen)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"thumbs.vmq");
    VdifsContainer* c = nullptr;
    ASSERT_EQ(vdifs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, path.c_str()), 0u);
    EXPECT_EQ(c->base.sector_size, 4096u);
    EXPECT_EQ(c->base.group, 1024u);
    EXPECT_EQ(c->base.total, 1024u);
    EXPECT_EQ(c->base.free_head, 2u);
    const u32 lengths[] = {1, 50, 51, 108, 109, 255};
    // Directory slots per name. The counts fit 50 units in the first slot and 58 in each further
    // one: 50 + 58 = 108 takes two, 109 takes three, and 255 takes five.
    const u32 entries[] = {1, 1, 2, 2, 3, 5};
    FILETIME set_time = {0x12345678u, 0x01D00000u};
    for (u32 i = 0; i < 6; i++) {
        // Sizes run from 1000 to 16000 bytes, so files take from one to four sectors of 4096.
        std::vector<u8> bytes(1000 + 3000 * i, (u8)(i + 1));
        ASSERT_EQ(put(c, name_of(lengths[i], L'a' + i), bytes, i == 2 ? &set_time : nullptr), 0u) << i;
    }
    // This file gets no explicit time, so its stamp must fall between the two clock readings.
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(put(c, L"/late", {1, 2, 3}), 0u);
    FILETIME after;
    GetSystemTimeAsFileTime(&after);
    ASSERT_EQ(vdifs_close(&c), 0u);

    ASSERT_EQ(vdifs_open(&c, 3, 0, 0, path.c_str()), 0u);
    u32 slots = 0;
    for (u32 i = 0; i < 6; i++) {
        std::vector<u8> got;
        FILETIME t;
        ASSERT_EQ(get(c, name_of(lengths[i], L'a' + i), &got, &t), 0u) << i;
        EXPECT_EQ(got, std::vector<u8>(1000 + 3000 * i, (u8)(i + 1))) << i;
        if (i == 2) {
            EXPECT_EQ(ft64(t), ft64(set_time));
        }
        slots += entries[i];
    }
    ASSERT_NE(c->folders, nullptr);
    EXPECT_EQ(c->folders->slots, slots + 1); // and "/late"
    u32 i = 0;
    for (VdifsEntry* e = c->folders->first; e; e = e->next, i++)
        if (i < 6) {
            // cont_count leaves out the first slot, hence the 1. The list must run in order of
            // creation for the index to match.
            EXPECT_EQ(e->cont_count + 1, entries[i]) << i;
        }
    std::vector<u8> got;
    FILETIME t;
    ASSERT_EQ(get(c, L"/late", &got, &t), 0u);
    EXPECT_GE(ft64(t), ft64(before));
    EXPECT_LE(ft64(t), ft64(after));
    vdifs_close(&c);
}

TEST(Vdifs, UnreadableNamesAreRefusedAndBrokenLinksDetected)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"names.vmq");
    VdifsContainer* c = nullptr;
    ASSERT_EQ(vdifs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, path.c_str()), 0u);
    // 161 is ERROR_BAD_PATHNAME; 255 units, accepted in the test above, is the longest name.
    EXPECT_EQ(put(c, name_of(256, L'A'), {1}), 161u);
    EXPECT_EQ(put(c, name_of(257, L'A'), {1}), 161u);
    EXPECT_EQ(put(c, L"/a|b", {1}), 161u);
    ASSERT_EQ(put(c, L"/one", {9, 9}), 0u);
    ASSERT_EQ(put(c, name_of(120, L'B'), {7}), 0u);
    // Disposition 2 keeps the entry and its slots.
    ASSERT_EQ(put(c, name_of(120, L'B'), {8, 8, 8}), 0u);
    // Taken while the container is open, because the offset into the raw file is worked out after
    // it is closed.
    u32 root_first = c->base.root.first_sector;
    VdifsFile* f = nullptr;
    EXPECT_EQ(vdifs_file_open(c, &f, 3, 0, L"/missing"), 2u);
    ASSERT_EQ(vdifs_file_open(c, &f, 3, 0, L"/one"), 0u);
    VdifsFile* again = nullptr;
    // Names match without regard to case, so this is the file already open.
    EXPECT_EQ(vdifs_file_open(c, &again, 3, 0, L"/ONE"), VDI_ERR_OPENED);
    EXPECT_EQ(vdifs_file_write(f, "x", 1), VDI_ERR_READ_ONLY);
    // The refused write stays recorded on the file, yet the container below still closes without
    // error.
    EXPECT_EQ(vdifs_file_status(f), VDI_ERR_READ_ONLY);
    vdifs_file_close(&f);
    ASSERT_EQ(vdifs_close(&c), 0u);
    ASSERT_EQ(vdifs_open(&c, 3, 0, 0, path.c_str()), 0u);
    std::vector<u8> got;
    ASSERT_EQ(get(c, name_of(120, L'B'), &got), 0u);
    EXPECT_EQ(got, (std::vector<u8>{8, 8, 8}));
    // One slot for "/one" and three for the 120 units; the refused names and the rewrite added
    // none.
    EXPECT_EQ(c->folders->slots, 4u);
    vdifs_close(&c);

    // The long name's first entry (slot 1) made to link to slot 0, which is
    // a first entry, not a continuation: its folder no longer loads.
    std::vector<u8> raw = read_whole_file(path);
    // Slots are 128 bytes, and "/one" took slot 0, so the long name begins at slot 1 of the root's
    // first sector.
    size_t at = (size_t)root_first * 4096 + 1 * 128;
    ASSERT_LT(at + 4, raw.size());
    u32 w = 0xC0000000u;
    memcpy(raw.data() + at, &w, 4);
    write_whole_file(path, raw);
    ASSERT_EQ(vdifs_open(&c, 3, 0, 0, path.c_str()), 0u);
    // The open above succeeds because the folder is loaded only by a lookup. One bad link then
    // refuses the whole folder, even for the intact "/one".
    EXPECT_EQ(get(c, L"/one", &got), VDI_ERR_NODE_TREE);
    vdifs_close(&c);

    std::wstring junk = dir.file(L"junk.vmq");
    write_whole_file(junk, std::vector<u8>(9000, 7));
    EXPECT_EQ(vdifs_open(&c, 3, 0, 0, junk.c_str()), VDI_ERR_FORMAT);
    std::wstring empty = dir.file(L"empty.vmq");
    write_whole_file(empty, {});
    EXPECT_EQ(vdifs_open(&c, 3, 0, 0, empty.c_str()), 50u);
}
