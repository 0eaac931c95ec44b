// A small shape of one smooth path with three control points, its look
// varied by the seed, for the tests that fill linework and shape layers.
#pragma once

#include <vector>

#include "document/vecmodel.h"
#include "foundation/memstream.h"
#include "raster/vec2.h"
#include "vector/vector_record.h"

inline Shape* test_shape(u32 id, u32 seed)
{
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull + seed;
    props.line_color = 0x4000000000001000ull;
    props.width = 2.5f + (float)seed;
    props.curdens = 1.0f;
    Shape* s = shape_new(id, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = id * 10;
    shape_add_path(s, p);
    for (u32 i = 0; i < 3; i++) {
        const Vec2 at = {(double)(i * 15 + seed * 3), (double)(i * 5 + seed)};
        path_add_ctlpt_at(p, nullptr, &at, 0.5, 1.0);
    }
    // Handles as every flush leaves them: what a file or a history step
    // records, and what reading it back computes again.
    path_curve_compute(p);
    return s;
}

// The shape's object record as the canvas file stores it; empty when it
// could not be written.
inline std::vector<u8> shape_record(Canvas* canvas, Layer* layer, Shape* shape)
{
    SectorMemoryStream* ms = memstream_create(4096, false);
    if (!ms) return {};
    u64 size = 0;
    std::vector<u8> b;
    if (vector_object_write(ms, canvas, layer, shape) == 0 && memstream_get_size(ms, &size) == 0) {
        b.resize((size_t)size);
        if (memstream_seek(ms, 0, STREAM_ORIGIN_SET) || memstream_read(ms, b.data(), (u32)size)) b.clear();
    }
    memstream_destroy(&ms);
    return b;
}
