// First-generation canvases made for the tests through the foundation's
// container writer: the "/canvas" file, layer tables, layer files with their
// records and run-length tiles, and a preview.
#pragma once

#include "fileio/tests/imgfile_fixture.h"

#include <string>
#include <utility>
#include <vector>

#include "document/layertag.h"
#include "fileio/nev1.h"
#include "foundation/vfs.h"

struct V1Bytes {
    std::vector<u8> b;
    void u8_(u32 v) { b.push_back((u8)v); }
    void u16_(u32 v) { u8_(v), u8_(v >> 8); }
    void u32_(u32 v) { u16_(v), u16_(v >> 16); }
    // A tag as the file holds it: its 32-bit value, little-endian.
    void tag(const char* t) { u32_((u32)(u8)t[0] << 24 | (u32)(u8)t[1] << 16 | (u32)(u8)t[2] << 8 | (u8)t[3]); }
    void bytes(const std::vector<u8>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void record(const char* t, const std::vector<u8>& data)
    {
        tag(t);
        u32_((u32)data.size());
        bytes(data);
    }
};

inline std::vector<u8> v1_u32(u32 v)
{
    V1Bytes b;
    b.u32_(v);
    return b.b;
}

// Run-length data of `count` copies of one byte.
inline std::vector<u8> v1_run(u8 value, u32 count = 1024)
{
    std::vector<u8> out;
    while (count) {
        const u32 n = count > 128 ? 128 : count;
        if (n == 1) out.insert(out.end(), {0, value});
        else out.insert(out.end(), {(u8)(i8)(1 - (i32)n), value});
        count -= n;
    }
    return out;
}

struct V1Layer {
    u32 type = 7; // any number but 4, 5, 6 and 8 is a raster layer
    u32 id = 0;
    i32 left = 0, top = 0;
    u32 width = 0, height = 0;
    u32 move_group = 0;
    u8 opacity = 100, visible = 1, lock = 0, clip = 0;
    const char* blend = "norm";
    std::vector<std::pair<std::string, std::vector<u8>>> records;
    std::vector<u8> data; // what follows the records
};

inline std::vector<u8> v1_layer_file(const V1Layer& l)
{
    V1Bytes o;
    o.u32_(l.type);
    o.u32_(l.id);
    // Stored 8 pixels further right and down; unsigned, so that a test may
    // store any word.
    o.u32_((u32)l.left + 8u);
    o.u32_((u32)l.top + 8u);
    o.u32_(l.width);
    o.u32_(l.height);
    o.u32_(l.move_group);
    o.u8_(l.opacity), o.u8_(l.visible), o.u8_(l.lock), o.u8_(l.clip), o.u8_(0);
    o.tag(l.blend);
    for (const auto& r : l.records) o.record(r.first.c_str(), r.second);
    o.u32_(0);
    o.bytes(l.data);
    return o.b;
}

inline std::vector<u8> v1_name(const char* text)
{
    std::vector<u8> n(256, 0);
    memcpy(n.data(), text, strlen(text));
    return n;
}

// Raster data of a colour layer of columns x rows tiles, every tile
// marked and filled with the 16-bit channel values (B, G, R, A).
inline std::vector<u8> v1_colour_tiles(u32 columns, u32 rows, const u16 value[4])
{
    V1Bytes o;
    o.b.insert(o.b.end(), (size_t)columns * rows, 1);
    for (u32 t = 0; t < columns * rows; t++) {
        // The high bytes of the four channels, then the low bytes.
        for (int half = 0; half < 2; half++)
            for (int c = 0; c < 4; c++) {
                const std::vector<u8> s = v1_run(half ? (u8)value[c] : (u8)(value[c] >> 8));
                o.u16_((u32)s.size());
                o.bytes(s);
            }
    }
    return o.b;
}

struct V1Doc {
    u32 generation = 4;
    u32 version = 16, width = 64, height = 48;
    std::vector<std::pair<std::string, std::vector<u8>>> canvas_records;
    std::vector<V1Layer> layers, parts;
    i32 table_count = -1; // -1: the number of layers
    bool sub_table = true;
    bool thumbnail = true;
    std::vector<u8> preview; // B, G, R, A rows of the preview (made when empty)
};

inline std::vector<u8> v1_table(const std::vector<V1Layer>& layers, u32 count)
{
    V1Bytes o;
    o.u32_(count);
    for (u32 i = 0; i < count; i++) {
        o.u32_(i < layers.size() ? layers[i].id : 0x7000 + i);
        o.u16_(0);
        o.u16_(1);
    }
    return o.b;
}

inline ErrorCode v1_put(VfsContainer* c, const std::string& name, const std::vector<u8>& bytes)
{
    Fcb* f = nullptr;
    ErrorCode r = vfs_file_open(c, &f, CREATE_ALWAYS, 1, name.c_str());
    if (r) return r;
    r = bytes.empty() ? 0 : vfs_file_write(f, bytes.data(), (i32)bytes.size());
    const ErrorCode r2 = vfs_file_close(&f);
    return r ? r : r2;
}

// The files of a document (by name) and the container that holds them.
inline std::vector<std::pair<std::string, std::vector<u8>>> v1_files(const V1Doc& d)
{
    std::vector<std::pair<std::string, std::vector<u8>>> files;
    V1Bytes canvas;
    canvas.u32_(d.version);
    canvas.u32_(d.width);
    canvas.u32_(d.height);
    for (const auto& r : d.canvas_records) canvas.record(r.first.c_str(), r.second);
    canvas.u32_(0);
    files.push_back({"/canvas", canvas.b});
    files.push_back({"/laytbl", v1_table(d.layers, d.table_count < 0 ? (u32)d.layers.size() : (u32)d.table_count)});
    if (d.sub_table) files.push_back({"/subtbl", v1_table(d.parts, (u32)d.parts.size())});
    char name[40];
    for (const V1Layer& l : d.layers) {
        snprintf(name, sizeof name, "/layers/%08x", l.id);
        files.push_back({name, v1_layer_file(l)});
    }
    for (const V1Layer& l : d.parts) {
        snprintf(name, sizeof name, "/sublayers/%08x", l.id);
        files.push_back({name, v1_layer_file(l)});
    }
    if (d.thumbnail) {
        V1Bytes t;
        const u32 w = 8, h = 5;
        t.u32_(w), t.u32_(h);
        t.b.insert(t.b.end(), {'B', 'M', '3', '2'});
        if (d.preview.empty())
            for (u32 i = 0; i < w * h; i++) t.b.insert(t.b.end(), {(u8)(i * 3), (u8)(i * 5), (u8)(i * 7), 255});
        else t.bytes(d.preview);
        files.push_back({"/thumbnail", t.b});
    }
    return files;
}

inline ErrorCode v1_write(const std::wstring& path, u32 generation,
                          const std::vector<std::pair<std::string, std::vector<u8>>>& files)
{
    DeleteFileW(path.c_str());
    VfsContainer* c = nullptr;
    ErrorCode e = vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, generation, generation == 1 ? 128 : 4096, path.c_str());
    if (e) return e;
    vfs_mkdir(c, "/layers");
    vfs_mkdir(c, "/sublayers");
    for (const auto& f : files)
        if (!e) e = v1_put(c, f.first, f.second);
    if (!e) e = vfs_commit(c);
    const ErrorCode closed = vfs_close(&c);
    return e ? e : closed;
}
