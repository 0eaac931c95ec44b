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

// One object record (the whole stream) read and appended on top of the
// layer's shapes, its paths after the layer's paths; pressure points sorted.
// 0, 14, or 0xE002003D for a record that does not hold what it says (a
// shape id of 0 or of a shape the layer already has among them: nothing of
// the record is then added).
ErrorCode vector_object_read(SectorMemoryStream* ms, Canvas* canvas, Layer* layer);
// Sorts every control point's pressure points by their position.
void path_sort_prspts(Path* path);
// After a load: values outside their ranges corrected (the shape then shows
// in red) and the paths' curves computed; nonzero when anything was
// corrected.
int vector_layer_rebuild(Canvas* canvas, Layer* layer);

// Makes the object record the canvas file's vector service (both ways).
void vector_file_services_install();
