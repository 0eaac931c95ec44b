// The object record of one vector shape, as canvas files store each shape of
// a linework or shape layer: shape id, next shape id, the property chunks of
// the layer type, u32 0, then per path a 36-byte path record and the path
// body (control points, then their pressure points), u32 0, and on shape
// layers the extension chunks and u32 0.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct Path;
struct Shape;
struct SectorMemoryStream;

// The object record; the stream's sticky error.
ErrorCode vector_object_write(SectorMemoryStream* ms, Canvas* canvas, Layer* layer, Shape* shape);
ErrorCode path_record_write(SectorMemoryStream* ms, const Path* path);
ErrorCode path_body_write(SectorMemoryStream* ms, const Path* path);

// Makes the object record the canvas writer's vector service.
void vector_file_services_install();
