// Diagnostic commands without a menu entry: the vector data of the current
// canvas's shape layers written to the debugger output as a listing, and a
// graph of the first pixel row drawn into a 512 x 512 canvas.
#pragma once

#include "app/commands.h"

struct Canvas;

// The longest listing, in characters; longer text is cut.
#define VECTOR_DUMP_MAX 131071u

// The listing of the canvas's visible shape layers into out (at most
// VECTOR_DUMP_MAX characters and the terminating zero); its length.
size_t vector_data_dump_text(Canvas* canvas, wchar_t* out);
// The canvas row graph body (session thread): false when the canvas is not
// 512 x 512 with a normal layer at the bottom.
bool row_graph_draw(Canvas* canvas);

int cmd_vector_data_dump(u32 id, const CommandState* tested, void* argument);
int cmd_row_graph(u32 id, const CommandState* tested, void* argument);
