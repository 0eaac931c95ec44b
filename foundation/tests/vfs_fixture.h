// Helpers of the container tests: whole files in and out of a container of
// either format, and a raw image of a container whose sectors a test can
// change while keeping their transform and checksums right, so that the
// damage it makes is the kind the checks cannot see.
#pragma once

#include <gtest/gtest.h>

#include "foundation/memprim.h"
#include "foundation/vdifs.h"
#include "foundation/vfs.h"

#include "file_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The number is padded to four digits, so 7 gives "/rec0007" and names sort in number order up to
// 9999.
inline std::string record_name(int i)
{
    char n[32];
    snprintf(n, sizeof n, "/rec%04d", i);
    return n;
}

// The bytes depend only on i and version, so a test can rebuild what it expects instead of keeping
// a copy.
inline std::vector<u8> record_bytes(int i, int version)
{
    // For i from 0 up the length runs from 37 to 736 and is never empty: i = 14 gives 742 % 700 =
    // 42, so 79 bytes. The version does not change it.
    std::vector<u8> v(37 + (i * 53) % 700);
    // Going from one version to the next adds 101 modulo 256 to every byte, so old and new content
    // differ at each position.
    for (size_t k = 0; k < v.size(); k++) v[k] = (u8)(i * 31 + k * 7 + version * 101);
    return v;
}

inline ErrorCode write_file(VfsContainer* c, const std::string& name, const std::vector<u8>& bytes)
{
    Fcb* f = nullptr;
    ErrorCode r = vfs_file_open(c, &f, CREATE_ALWAYS, 1, name.c_str());
    if (r) return r;
    r = bytes.empty() ? 0 : vfs_file_write(f, bytes.data(), (i32)bytes.size());
    ErrorCode r2 = vfs_file_close(&f);
    // The file is closed even after a failed write, and the earlier error wins over the one from
    // closing.
    return r ? r : r2;
}

inline ErrorCode read_file(VfsContainer* c, const std::string& name, std::vector<u8>* out)
{
    Fcb* f = nullptr;
    ErrorCode r = vfs_file_open(c, &f, OPEN_EXISTING, 0, name.c_str());
    if (r) return r;
    // The buffer takes its length from the open file; when the open fails, the caller's vector is
    // left as it was.
    out->assign(f->size, 0);
    if (!out->empty()) r = vfs_file_read(f, out->data(), (i32)out->size());
    ErrorCode r2 = vfs_file_close(&f);
    return r ? r : r2;
}

inline ErrorCode vdifs_put(VdifsContainer* c, const std::wstring& path, const std::vector<u8>& bytes)
{
    VdifsFile* f = nullptr;
    ErrorCode r = vdifs_file_open(c, &f, CREATE_ALWAYS, 1, path.c_str());
    if (r) return r;
    r = bytes.empty() ? 0 : vdifs_file_write(f, bytes.data(), (i32)bytes.size());
    ErrorCode r2 = vdifs_file_close(&f);
    return r ? r : r2;
}

inline ErrorCode vdifs_get(VdifsContainer* c, const std::wstring& path, std::vector<u8>* out)
{
    VdifsFile* f = nullptr;
    ErrorCode r = vdifs_file_open(c, &f, OPEN_EXISTING, 0, path.c_str());
    if (r) return r;
    out->assign(f->fcb.size, 0);
    if (!out->empty()) r = vdifs_file_read(f, out->data(), (i32)out->size());
    ErrorCode r2 = vdifs_file_close(&f);
    return r ? r : r2;
}

// Gives 0 for a file that cannot be queried as well as for an empty one.
inline u64 file_size_of(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return 0;
    return (u64)a.nFileSizeHigh << 32 | a.nFileSizeLow;
}

// Where a node's chain and entry lie, read through the container.
struct NodeInfo {
    u32 first = 0, last = 0, size = 0, entry_sector = 0, entry_offset = 0;
};

inline NodeInfo node_info(VfsContainer* c, const char* path)
{
    NodeInfo n;
    Fcb* f = nullptr;
    EXPECT_EQ(vfs_file_open(c, &f, OPEN_EXISTING, 0, path), 0u) << path;
    // EXPECT_EQ does not stop the test, so a failed open gets here and yields an all-zero
    // NodeInfo.
    if (!f) return n;
    n = {f->first_sector, f->last_sector, f->size, f->entry_sector, f->entry_offset};
    vfs_file_close(&f);
    return n;
}

// A container's bytes, sector by sector in their plain form.
struct VfsImage {
    std::vector<u8> raw;
    // Sector size in bytes, sectors per group (the masks below need a power of two), transform key
    // and checksum parameter.
    u32 s = 0, group = 0, key = 0, bit = 0;
    bool plain = false;

    // The geometry and transform of a container that opens cleanly now.
    static VfsImage load(const std::wstring& path, bool second_format)
    {
        VfsImage m;
        VfsContainer* c = nullptr;
        VdifsContainer* vc = nullptr;
        if (second_format) {
            EXPECT_EQ(vdifs_open(&vc, OPEN_EXISTING, 0, 0, path.c_str()), 0u);
            c = vc ? &vc->base : nullptr;
        } else {
            EXPECT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
        }
        // After a failed open the image stays empty with s = 0; its sectors must not be used.
        if (!c) return m;
        m.s = c->sector_size;
        m.group = c->group;
        m.key = c->transform_key;
        m.bit = c->checksum_bit;
        m.plain = c->plain_format;
        if (vc) vdifs_close(&vc);
        else vfs_close(&c);
        // Read only after the close, so the image holds the file as the closed container left it.
        m.raw = read_whole_file(path);
        return m;
    }
    void save(const std::wstring& path) const { write_whole_file(path, raw); }

    std::vector<u8> get(u32 no) const
    {
        std::vector<u8> d(s, 0);
        if ((size_t)no * s + s <= raw.size()) memcpy(d.data(), raw.data() + (size_t)no * s, s);
        // The same call as in put, so the round trip relies on the transform undoing itself.
        if (!plain) vfs_transform(key, no, d.data(), s);
        return d;
    }
    // Stores a sector; a data sector's checksum goes into its table, a
    // table's into its word 0.
    void put(u32 no, std::vector<u8> d)
    {
        if (!plain) {
            // The first sector of each group is its table. With a group of 64, sector 70 has slot
            // 6 in table 64, its checksum at byte 48.
            if (no & (group - 1)) {
                u32 t = no & ~(group - 1);
                std::vector<u8> sat = get(t);
                mem_wr32(sat.data() + 8 * (no & (group - 1)), vfs_checksum(d.data(), s, bit));
                // Recurses once only: a table has slot 0 and takes the other branch, which renews
                // its own checksum after the slot changed.
                put(t, sat);
            } else {
                mem_wr32(d.data(), vfs_checksum(d.data() + 4, s - 4, bit));
            }
            // Comes after the checksums, which are taken over the plain bytes.
            vfs_transform(key, no, d.data(), s);
        }
        if (raw.size() < (size_t)no * s + s) raw.resize((size_t)no * s + s);
        memcpy(raw.data() + (size_t)no * s, d.data(), s);
    }
    u32 rd(u32 no, u32 at) const { return mem_rd32(get(no).data() + at); }
    // Goes through put so that checksums follow the change; a value written to word 0 of a table
    // is therefore replaced by its checksum unless the format is plain.
    void wr(u32 no, u32 at, u32 v)
    {
        std::vector<u8> d = get(no);
        mem_wr32(d.data() + at, v);
        put(no, d);
    }
    // Slots are 8 bytes, checksum then link, or 4 bytes of link alone in the plain format: slot 6
    // has its link at byte 52 or 24.
    u32 link_at(u32 no) const { return (plain ? 4 : 8) * (no & (group - 1)) + (plain ? 0 : 4); }
    u32 link(u32 no) const { return rd(no & ~(group - 1), link_at(no)); }
    void set_link(u32 no, u32 next) { wr(no & ~(group - 1), link_at(no), next); }
};
