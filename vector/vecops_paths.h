// The vector edit operations on whole paths and shapes (duplicate, connect,
// move shape, materialise symmetric shapes), on pressure points (move, add,
// delete) and the change-shape and bevel tools. They run inside the edit
// drag session of vecedit.cpp, which records the layer before the first step
// and after the end; a failure rolls the step back.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct ToolRecord;
struct VectorEditContext;

// One operation's callbacks: begin at the first step (false: the operation
// refuses, nothing is recorded), step at every move (null: all work is in
// begin), end when the drag ends normally (null: nothing to finish).
struct VecOpCalls {
    bool (*begin)(VectorEditContext* context);
    void (*step)(VectorEditContext* context);
    void (*end)(VectorEditContext* context);
};

// The callbacks of an operation of this file, or null for the others.
const VecOpCalls* vecops_paths_calls(u32 operation);

// The change-shape and bevel tools' settings into the context.
void vecops_paths_configure(VectorEditContext* context, const ToolRecord* tool);

// "Convert Symmetric Shapes to Regular Shapes": every shape of the current
// layer with a selected point or curve becomes its symmetric copies as
// shapes of their own, in one history step. Nothing happens without a
// selected control point. A synchronous session; 0, or -1 when it could not
// run.
int vector_materialize_symmetry(Canvas* canvas);
